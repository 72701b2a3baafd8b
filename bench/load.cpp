/*
 * Splits a number of open-write-close rounds among forked processes and times them. run_load()
 * sets up one counter per writer in shared memory before forking, and each child runs
 * write_files(), stores its rounds in its own counter and exits without returning. The parent
 * reads the counters only after waiting for the children, and combines their sum with the exit
 * statuses to decide whether the load was complete.
 */
#include "load.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

#include "now_seconds.h"

namespace {

using quillward_test::now_seconds;

void file_name(char* out, std::size_t size, const std::string& directory, load_mode mode,
               int writer, long round)
{
    switch (mode) {
    case load_mode::distinct:
        std::snprintf(out, size, "%s/w%d-%ld", directory.c_str(), writer, round);
        break;
    case load_mode::cycle11:
        std::snprintf(out, size, "%s/w%d-c%ld", directory.c_str(), writer, round % 11);
        break;
    case load_mode::cycle10:
        // The writer number is left out of the name, so all writers meet on the same ten files.
        std::snprintf(out, size, "%s/shared-%ld", directory.c_str(), round % 10);
        break;
    }
}

// One writer's share; the count of rounds done goes to `done`.
[[noreturn]] void write_files(const std::string& directory, load_mode mode, int writer,
                              long rounds, double deadline, std::atomic<long>* done)
{
    static const char line[] = "written in place\n";
    char path[4096];
    long round = 0;
    for (; round < rounds; ++round) {
        // The clock is read once in 256 rounds to keep its cost out of the load, so a writer can
        // pass the deadline by up to 255 rounds.
        if ((round & 255) == 0 && now_seconds() > deadline)
            break;
        file_name(path, sizeof path, directory, mode, writer, round);
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            _exit(2);
        if (write(fd, line, sizeof line - 1) < 0)
            _exit(2);
        close(fd);
    }
    // A writer stopped by the deadline also gets here and exits with 0; only its lower count shows
    // the shortfall. One that failed above leaves its counter at 0.
    done->store(round);
    _exit(0);
}

}  // namespace

bool parse_load_mode(const std::string& text, load_mode& mode)
{
    if (text == "distinct")
        mode = load_mode::distinct;
    else if (text == "cycle11")
        mode = load_mode::cycle11;
    else if (text == "cycle10")
        mode = load_mode::cycle10;
    else
        return false;
    return true;
}

load_result run_load(const std::string& directory, load_mode mode, int writers, long count,
                     double time_limit_seconds)
{
    load_result result;
    std::size_t size = sizeof(std::atomic<long>) * static_cast<std::size_t>(writers);
    void* shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return result;
    auto* done = static_cast<std::atomic<long>*>(shared);
    for (int i = 0; i < writers; ++i)
        new (&done[i]) std::atomic<long>(0);

    double start = now_seconds();
    double deadline = start + time_limit_seconds;
    long share = count / writers;
    std::vector<pid_t> started;
    bool all_ok = true;
    for (int i = 0; i < writers; ++i) {
        // The remainder goes to the first writers: 10 rounds over 4 writers make 3, 3, 2 and 2.
        // `writers` must not be zero.
        long rounds = share + (i < count % writers ? 1 : 0);
        pid_t pid = fork();
        if (pid == 0)
            write_files(directory, mode, i, rounds, deadline, &done[i]);
        if (pid < 0) {
            all_ok = false;
            break;
        }
        started.push_back(pid);
    }
    for (pid_t pid : started) {
        int status;
        if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            all_ok = false;
    }
    result.wall_seconds = now_seconds() - start;
    for (int i = 0; i < writers; ++i)
        result.writes += done[i].load();
    result.complete = all_ok && result.writes == count;
    munmap(shared, size);
    return result;
}
