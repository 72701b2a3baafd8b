/*
 * Produces file activity for the daemon to see, mostly in forked children whose pid goes back to
 * the caller. A failed fork takes the same return path, so the caller then gets -1. The children
 * end with _exit, which does not flush the stdio buffers or run the exit handlers copied from the
 * parent, and their exit code carries the outcome. Single system calls chosen by name run in the
 * calling process instead, through a chain of comparisons that ends in 0, 1 or 2.
 */
#include "writers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/unique_fd.h"
#include "markers.h"

namespace {

volatile sig_atomic_t writer_stopped = 0;

int write_text(int fd)
{
    // The terminating null is left out: sizeof is 18, so 17 bytes are written, and a shorter write
    // counts as a failure.
    static const char text[] = "written in place\n";
    return write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1) ? 0 : 1;
}

// Through the raw system calls, so that each call of the rule's mask is
// exercised by its own number, not by whatever the C library maps it to.
int raw_call(const char* call, const char* path)
{
    constexpr off_t length = 3;
    constexpr mode_t mode = 0644;
    if (std::strcmp(call, "openat") == 0) {
        unique_fd fd(static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_CLOEXEC, mode)));
        return fd.valid() ? write_text(fd.get()) : 1;
    }
#ifdef SYS_open
    // Newer architectures such as arm64 have no number for some older calls; those names then fall
    // through to the message and status 2.
    if (std::strcmp(call, "open") == 0) {
        unique_fd fd(static_cast<int>(syscall(SYS_open, path, O_WRONLY | O_CREAT | O_CLOEXEC, mode)));
        return fd.valid() ? write_text(fd.get()) : 1;
    }
#endif
#ifdef SYS_creat
    if (std::strcmp(call, "creat") == 0) {
        unique_fd fd(static_cast<int>(syscall(SYS_creat, path, mode)));
        return fd.valid() ? write_text(fd.get()) : 1;
    }
#endif
#ifdef SYS_truncate
    if (std::strcmp(call, "truncate") == 0)
        return syscall(SYS_truncate, path, length) == 0 ? 0 : 1;
#endif
#ifdef SYS_truncate64
    if (std::strcmp(call, "truncate64") == 0) {
        // The 64-bit length goes in an aligned register pair on 32-bit ARM.
        return syscall(SYS_truncate64, path, 0, static_cast<long>(length), 0L) == 0 ? 0 : 1;
    }
#endif
    if (std::strcmp(call, "excl") == 0) {
        // An exclusive create that fails: nothing is written.
        unique_fd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        // The file must exist beforehand: success here means that the open was refused with
        // EEXIST.
        return !fd.valid() && errno == EEXIST ? 0 : 1;
    }
    if (std::strcmp(call, "tmpfile") == 0) {
        // An unnamed file in the directory `path`, linked into place when
        // complete: the atomic way, which must not be reported.
        unique_fd fd(open(path, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd.valid() || write_text(fd.get()) != 0)
            return 1;
        char source[64];
        char target[4096];
        std::snprintf(source, sizeof source, "/proc/self/fd/%d", fd.get());
        std::snprintf(target, sizeof target, "%s/linked.txt", path);
        // AT_SYMLINK_FOLLOW links the file behind the /proc entry, not the entry itself. The
        // descriptor must stay open until then, since the unnamed file goes away with it. An
        // existing linked.txt makes the call fail.
        return linkat(AT_FDCWD, source, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "qw-guest: no call %s on this platform\n", call);
    return 2;
}

}  // namespace

pid_t start_scenario(const char* script)
{
    pid_t child = fork();
    if (child == 0) {
        // execl returns only on failure; 127 is the shell's own status for a command not found.
        execl("/bin/sh", "sh", script, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

pid_t start_write_events(const char* directory, int count)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    // The result is not checked, since the directory may exist already; if it is missing, the
    // first open fails and the child exits 1.
    mkdir(directory, 0755);
    char paths[10][256];
    for (int i = 0; i < 10; ++i)
        std::snprintf(paths[i], sizeof paths[i], "%s/f%d", directory, i);
    for (int i = 0; i < count; ++i) {
        int fd = open(paths[i % 10], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            _exit(1);
        close(fd);
    }
    _exit(0);
}

pid_t start_timed_writer(const char* directory, int index, int duration_ms, int held_limit_ms)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    struct sigaction stop{};
    stop.sa_handler = [](int) { writer_stopped = 1; };
    sigaction(SIGTERM, &stop, nullptr);
    prctl(PR_SET_NAME, "qw-stall", 0, 0, 0);
    char paths[10][256];
    for (int i = 0; i < 10; ++i)
        std::snprintf(paths[i], sizeof paths[i], "%s/w%d-%d", directory, index, i);
    auto now_us = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<long long>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
    };
    long long deadline = now_us() + static_cast<long long>(duration_ms) * 1000;
    long long longest = 0;
    long opens = 0;
    // One clock reading serves both as the deadline check and as the start of the open's timing.
    for (long long start = now_us(); start < deadline && writer_stopped == 0; start = now_us()) {
        int fd = open(paths[opens % 10], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        long long took = now_us() - start;
        if (fd < 0)
            _exit(1);
        close(fd);
        longest = took > longest ? took : longest;
        ++opens;
    }
    marker("stall-writer", "writer=%d opens=%ld longest_us=%lld", index, opens, longest);
    // With a limit of 200 ms, a longest open of 200,000 µs still gives 0 and 200,001 gives 3.
    _exit(longest > static_cast<long long>(held_limit_ms) * 1000 ? 3 : 0);
}

pid_t start_file_creation(const char* path)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    unique_fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    _exit(fd.valid() ? write_text(fd.get()) : 1);
}

int call_writer(const char* call, const char* path)
{
    return raw_call(call, path);
}
