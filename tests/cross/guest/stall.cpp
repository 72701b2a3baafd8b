/*
 * Measures how long opens for writing take while the daemon is stopped by a signal. The parent
 * waits until the daemon is ready, then forks two writers that share an anonymous mapping with it:
 * they leave their counts and longest times there, and it sets the flag that ends them. The daemon
 * is stopped, continued and at last terminated, and the parent pumps the daemon's channels between
 * these steps. The writers' figures are read only after the wait for them.
 */
#include "stall.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "daemon_channels.h"
#include "markers.h"

namespace {

constexpr int STALL_WRITERS = 2;

// Each writer stores only in the slots of its own index, so the two never update the same count.
// `stop` is volatile because another process changes it while the writers' loops read it.
struct stall_figures {
    volatile int stop;
    long opens[STALL_WRITERS];
    long long longest_ns[STALL_WRITERS];
};

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// The number after `name` and the byte `after` at the start of a line of
// `path`; -1 when not found.
long proc_number(const char* path, const char* name, char after)
{
    std::FILE* stream = std::fopen(path, "r");
    if (stream == nullptr)
        return -1;
    char line[512];
    long value = -1;
    std::size_t length = std::strlen(name);
    // There is no break, so the last matching line wins. The byte check keeps "kmalloc-2k" from
    // matching a longer cache name, and %ld skips the padding before the number.
    while (std::fgets(line, sizeof line, stream) != nullptr)
        if (std::strncmp(line, name, length) == 0 && line[length] == after)
            std::sscanf(line + length + 1, "%ld", &value);
    std::fclose(stream);
    return value;
}

// The objects of a slab cache in use (the second column of /proc/slabinfo),
// and a /proc/meminfo value in kB; -1 when not found.
long slab_objects(const char* cache)
{
    return proc_number("/proc/slabinfo", cache, ' ');
}

long meminfo_kb(const char* name)
{
    return proc_number("/proc/meminfo", name, ':');
}

void report_kernel_memory(const char* when)
{
    marker("memory", "when=%s skbuff_head_cache=%ld kmalloc-2k=%ld kmalloc-4k=%ld sunreclaim_kb=%ld",
           when, slab_objects("skbuff_head_cache"), slab_objects("kmalloc-2k"),
           slab_objects("kmalloc-4k"), meminfo_kb("SUnreclaim"));
}

pid_t start_stall_writer(stall_figures* figures, int index, const char* directory)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    char path[256];
    // The flag is looked at between opens only: a writer held inside open() ends after that call
    // returns.
    for (long n = 0; !figures->stop; ++n) {
        std::snprintf(path, sizeof path, "%s/f%ld", directory, n % 10);
        long long start = now_ns();
        int fd = open(path, O_WRONLY | O_CREAT, 0644);
        long long took = now_ns() - start;
        if (fd >= 0)
            close(fd);
        if (took > figures->longest_ns[index])
            figures->longest_ns[index] = took;
        figures->opens[index] = n + 1;
    }
    _exit(0);
}

}  // namespace

int run_stall(const char* directory, char** daemon_argv)
{
    set_marker_phase("backlog");
    daemon_channels channels;
    const char* notify_path = "/run/qw-notify-stall";
    if (!open_channels(channels, notify_path, nullptr))
        return 1;
    pid_t daemon = start_daemon(channels, notify_path, daemon_argv);
    if (daemon < 0 || !pump_until(channels, 60'000, [&] { return channels.ready; }))
        return 1;
    mkdir(directory, 0755);
    // The mapping must exist before the forks: the writers inherit it as shared memory, so what
    // they store is seen here.
    auto* figures = static_cast<stall_figures*>(mmap(nullptr, sizeof(stall_figures),
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (figures == MAP_FAILED)
        return 1;
    std::memset(figures, 0, sizeof *figures);
    report_kernel_memory("before-stop");
    pid_t writers[STALL_WRITERS];
    for (int i = 0; i < STALL_WRITERS; ++i)
        writers[i] = start_stall_writer(figures, i, directory);
    pump_channels(channels, 300);
    kill(daemon, SIGSTOP);
    long long stopped = now_ns();
    // Both waits count from the same moment, so the time the report takes is part of the 3 s.
    while (now_ns() - stopped < 2'500'000'000LL)
        pump_channels(channels, 100);
    report_kernel_memory("stopped-2.5s");
    while (now_ns() - stopped < 3'000'000'000LL)
        pump_channels(channels, 100);
    // The daemon runs again before the writers are told to end, so that opens still held can
    // finish and be timed.
    kill(daemon, SIGCONT);
    pump_channels(channels, 500);
    figures->stop = 1;
    bool done = true;
    // `&=` does not short-circuit: the second writer is waited for even when the first failed.
    for (pid_t writer : writers)
        done &= wait_pumping(channels, writer, 60'000) == 0;
    long long longest = 0;
    long opens = 0;
    for (int i = 0; i < STALL_WRITERS; ++i) {
        opens += figures->opens[i];
        if (figures->longest_ns[i] > longest)
            longest = figures->longest_ns[i];
    }
    marker("events", "stall=3s writers=%d opens=%ld longest_open_ms=%.1f done=%s", STALL_WRITERS,
           opens, static_cast<double>(longest) / 1e6, done ? "yes" : "no");
    // The loss warning comes with the daemon's next status check.
    pump_channels(channels, 6'000);
    kill(daemon, SIGTERM);
    int status = wait_pumping(channels, daemon, 30'000);
    marker("exit", "status=%d", status);
    return done && status == 0 ? 0 : 1;
}
