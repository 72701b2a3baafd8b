// What the fault tests share beyond the support library (the complaint line,
// the output channels): a check of standard error for broken lines, groups of
// writer children that run in parallel, and the daemon's figures from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "complaint_line.h"
#include "daemon_process.h"
#include "now_seconds.h"
#include "proc_files.h"
#include "output_channel.h"

namespace quillward_fault {

using quillward_test::channel;

using namespace std::chrono_literals;

// Lines of standard error that are neither empty, nor "quillward: " followed
// by a well-formed complaint, nor one of the daemon's known warnings: what a
// broken or half-written line would leave.
std::vector<std::string> stray_stderr_lines(const std::string& err);

// "quillward: kernel dropped N audit records in the last S s: ...", with
// its N and S.
bool parse_loss_warning(std::string_view line, long& count, long& span);

// The sum of N over the loss warnings in `err`.
long lost_in_warnings(const std::string& err);

// What one writer child reports back through shared memory.
struct writer_figures {
    long operations = 0;
    double seconds = 0;          // wall time of its whole run
    double longest_stall = 0;    // the longest single operation, seconds
    int failed_operations = 0;
    int done = 0;
};

// Writer children forked at start() and run in parallel, each with its own
// figures; stop() asks them to end (they poll the flag between operations).
class writer_group {
public:
    // body(index, figures, stop flag); returns the child's exit status.
    using body = std::function<int(int index, writer_figures& figures, const volatile int& stop)>;

    writer_group();
    ~writer_group();  // SIGKILL to any left, reaped if they go within a few seconds
    writer_group(const writer_group&) = delete;
    writer_group& operator=(const writer_group&) = delete;

    bool start(int count, const body& run);
    void stop();
    // True once every child exited with status 0 within `timeout` (scaled
    // by QUILLWARD_TIMEOUT_SCALE).
    bool wait(std::chrono::milliseconds timeout);
    // Children not reaped yet.
    int running() const;
    const writer_figures& figures(int index) const;
    int count() const { return static_cast<int>(pids_.size()); }

private:
    struct shared_block {
        volatile int stop;
        writer_figures figures[64];
    };
    shared_block* shared_ = nullptr;
    std::vector<pid_t> pids_;
    std::vector<bool> reaped_;
    bool all_ok_ = true;
};

// Opens `paths` round-robin with `flags` (O_WRONLY ... ) `operations` times,
// or until the stop flag when `operations` is 0, keeping the figures.
int open_cycle(const std::vector<std::string>& paths, int flags, long operations,
               writer_figures& figures, const volatile int& stop);

// Forks now, names the child `comm` (PR_SET_NAME), creates `path` holding
// "x\n" and exits; true when that worked.
bool write_file_as(const std::string& comm, const std::string& path);

// The daemon's memory and descriptors, from /proc.
struct process_figures {
    long heap_private_kb = -1;   // Private_Clean + Private_Dirty of [heap] in smaps
    long private_dirty_kb = -1;  // Private_Dirty of smaps_rollup
    long rss_kb = -1;            // VmRSS
    int descriptors = -1;        // entries of /proc/PID/fd
    std::string describe() const;
};
process_figures read_process_figures(pid_t pid);
using quillward_test::count_descriptors;

// The soft and hard RLIMIT_NOFILE of a running process, from /proc/PID/limits.
bool read_open_file_limit(pid_t pid, long& soft, long& hard);

// Sets this process's RLIMIT_NOFILE while it lives, so that a child forked
// meanwhile (the daemon) starts with it; the old limit comes back after.
class open_file_limit_scope {
public:
    open_file_limit_scope(unsigned long soft, unsigned long hard);
    ~open_file_limit_scope();
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    unsigned long old_soft_ = 0, old_hard_ = 0;
};

// The kernel's count of records it dropped (AUDIT_GET lost); -1 on failure.
long kernel_lost_count();

using quillward_test::now_seconds;

}  // namespace quillward_fault
