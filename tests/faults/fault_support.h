// What the fault tests share: the complaint line a user must see for a given
// process and path (escaped as the daemon escapes), a check that a line is
// whole, both output channels behind one interface, groups of writer children
// that run in parallel, and the daemon's figures from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_process.h"

namespace quillward_fault {

using namespace std::chrono_literals;

// Bytes below 0x20, 0x7f and the backslash as \xHH (upper-case hex); all
// other bytes as they are.
std::string escaped(std::string_view raw);

// The complaint text without the channel's prefix: "COMM: 'PATH' created
// without using temporary file (will not ...)", with COMM and PATH escaped.
std::string complaint(std::string_view comm, std::string_view path, bool created);

// Whether `text` is one whole complaint: the fixed wording around a process
// name and a quoted path, nothing after it, no raw control byte, and every
// backslash the start of a \xHH escape.
bool well_formed_complaint(std::string_view text);

// Where the daemon's lines arrive: standard error in debug mode, the test's
// /dev/log otherwise.
enum class channel { standard_error, system_log };
const char* channel_name(channel c);

// How a channel shows in test names and failure messages.
inline void PrintTo(channel c, std::ostream* out)
{
    *out << channel_name(c);
}

// The name of a test case run on the channel.
std::string channel_test_name(const ::testing::TestParamInfo<channel>& info);

// "--debug" for standard error, nothing for the system log.
std::vector<std::string> channel_arguments(channel c);

// Every complaint received so far on the channel, without prefixes: on
// standard error the lines after "quillward: " that read as complaints by
// their wording; in the system log the crit entries.
std::vector<std::string> complaints(const quillward_test::daemon_process& daemon, channel c);

// Waits for the complaint `text` (exact, whole line). Like every wait on the
// daemon, the timeout stretches with QUILLWARD_TIMEOUT_SCALE.
bool wait_for_complaint(const quillward_test::daemon_process& daemon, channel c,
                        const std::string& text, std::chrono::milliseconds timeout = 10s);

// Waits for a line containing `text` at `severity` (system log) or anywhere on
// standard error.
bool wait_for_line(const quillward_test::daemon_process& daemon, channel c,
                   const std::string& text, int severity, std::chrono::milliseconds timeout = 10s);

// Lines of standard error that are neither empty, nor "quillward: " followed
// by a well-formed complaint, nor one of the daemon's known warnings: what a
// broken or half-written line would leave.
std::vector<std::string> stray_stderr_lines(const std::string& err);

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
int count_descriptors(pid_t pid);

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

// Seconds since an arbitrary start, monotonic.
double now_seconds();

}  // namespace quillward_fault
