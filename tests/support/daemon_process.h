// The real quillward executable as a child of the test. The child runs in a
// private mount namespace whose /dev is a fresh tmpfs holding the usual device
// nodes (bound from the host) and the runner's own syslog socket at /dev/log,
// so the host's /dev is never touched and an existing /dev/log never disturbed.
// NOTIFY_SOCKET points at a datagram socket of the runner's own; standard
// output and error come through pipes, read continuously by a thread.
//
// A command prefix from the environment variable QUILLWARD_WRAPPER (split on
// spaces, e.g. "valgrind --error-exitcode=99 -q") is put in front of the
// executable; the pid stays the daemon's. The wrapper's verdict is kept apart
// from the daemon's own (which exits 0 or 1): a wrapper that exits
// WRAPPER_ERROR_EXIT (valgrind's --error-exitcode=99) fails the test in
// wait_exit(), with the wrapper's log when its words name one
// (--log-file=PATH, %p for the pid). The waits for the daemon are stretched
// by QUILLWARD_TIMEOUT_SCALE (scaled_timeout()).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "journal_receiver.h"
#include "syslog_receiver.h"

namespace quillward_test {

inline constexpr int WRAPPER_ERROR_EXIT = 99;

// The executable under test ($<TARGET_FILE:quillward>, or the one the
// environment variable QUILLWARD_EXECUTABLE names).
const char* quillward_executable();

// One datagram that arrived on NOTIFY_SOCKET.
struct notification {
    std::string text;                            // e.g. "READY=1"
    std::chrono::steady_clock::time_point when;  // arrival
    pid_t sender = -1;                           // from the socket credentials
};

class daemon_process {
public:
    using clock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;

    daemon_process();
    // Kills (SIGKILL) and reaps a daemon still running.
    ~daemon_process();
    daemon_process(const daemon_process&) = delete;
    daemon_process& operator=(const daemon_process&) = delete;

    // Called on the reader thread as each notification arrives, before any
    // waiter is woken: the place to take a snapshot of kernel state "at READY".
    void on_notification(std::function<void(const notification&)> hook);

    // Starts `quillward ARGS...` (argv[0] is the executable's path). Extra
    // "NAME=value" entries are added to the environment. False, with
    // problem(), when the child could not be set up or exec'd.
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {});
    const std::string& problem() const { return problem_; }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !reaped_; }
    // Started, and neither exited nor a zombie (by /proc/PID/stat).
    bool alive() const;

    // The system-log receiver bound at the child's /dev/log.
    const syslog_receiver& syslog() const { return syslog_; }

    // Before start: a journal receiver of the test's own, bound at the
    // child's /run/systemd/journal/socket (without it, the child has no
    // journal socket, whatever the host has). False when it cannot be set up.
    bool use_journal();
    // The journal receiver; use_journal() must have succeeded.
    const journal_receiver& journal() const { return *journal_; }

    // Readiness: true once "READY=1" arrived.
    bool wait_ready(milliseconds timeout = std::chrono::seconds(30));
    std::vector<notification> notifications() const;

    // Readiness held back, to see what holds while the daemon is announcing:
    // hold_readiness() (before start) fills the notification queue so the
    // daemon's send blocks; wait_blocked_notifying() returns true once the
    // daemon sits in that send (sendmsg, by /proc/PID/syscall);
    // release_readiness() lets the queue drain and READY=1 through.
    bool hold_readiness();
    bool wait_blocked_notifying(milliseconds timeout = std::chrono::seconds(10));
    void release_readiness();

    // Everything captured so far.
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Waits until the stream contains `text`.
    bool wait_for_stdout(std::string_view text, milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_for_stderr(std::string_view text, milliseconds timeout = std::chrono::seconds(10)) const;

    bool send_signal(int signal_number);

    // Waits for the exit, for both streams to reach their end and for every
    // notification sent to be taken in (unless readiness is held). On timeout:
    // SIGKILL, a test failure, and timed_out in the result.
    exit_result wait_exit(milliseconds timeout = std::chrono::seconds(30));
    // send_signal then wait_exit.
    exit_result stop(int signal_number, milliseconds timeout = std::chrono::seconds(30));

private:
    void read_loop();
    bool wait_until(const std::function<bool()>& done, milliseconds timeout) const;

    syslog_receiver syslog_;
    std::unique_ptr<journal_receiver> journal_;
    std::string dir_;
    std::string notify_path_;
    int notify_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int out_fd_ = -1;
    int err_fd_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string problem_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool out_closed_ = false;
    bool err_closed_ = false;
    std::vector<notification> notes_;
    bool held_ = false;
    unsigned long settled_ = 0;  // settle markers read back from NOTIFY_SOCKET
    int filler_fd_ = -1;
    std::function<void(const notification&)> hook_;
    std::thread reader_;
};

// Starts the daemon, waits for its exit (no readiness expected) and returns
// it, with its captured streams and log, for command-line rejection checks.
struct finished_run {
    exit_result exit;
    std::string out;
    std::string err;
    std::vector<syslog_entry> log;
    std::vector<notification> notes;
    std::string problem;  // non-empty when it could not be started
};
finished_run run_to_exit(const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace quillward_test
