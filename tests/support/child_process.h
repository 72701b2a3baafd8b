// Short-lived children of the test: a writer forked *now* (after the daemon
// announced readiness, so that the kernel audits it) and waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace quillward_test {

// How a child ended.
struct exit_result {
    bool timed_out = false;  // killed with SIGKILL after the timeout
    bool exited = false;     // ended with exit(); `code` is valid
    int code = -1;
    int signal = 0;          // the terminating signal when not exited
    std::string describe() const;  // "exit 1", "signal 9", "timed out (killed)"
};

exit_result decode_wait_status(int status);

// A wait for the daemon stretched by QUILLWARD_TIMEOUT_SCALE (a positive
// number, default 1), for runs in which it is slowed down, e.g. under
// valgrind.
std::chrono::milliseconds scaled_timeout(std::chrono::milliseconds timeout);

// Waits for `pid` up to `timeout`; on timeout sends SIGKILL (to its process
// group too, when it leads one), reaps it and reports timed_out.
exit_result wait_child(pid_t pid, std::chrono::milliseconds timeout);

// Forks now; the child, leader of a process group of its own, runs `body`
// and exits with its result.
exit_result run_in_child(const std::function<int()>& body,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Forks now and runs `/bin/sh -c command`.
exit_result run_shell(const std::string& command,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace quillward_test
