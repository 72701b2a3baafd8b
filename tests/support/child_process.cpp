/*
 * Forks children that run a function or a shell command, and waits for them with a time limit.
 * Both starters put the child in a process group of its own and hand it to wait_child(), which
 * polls until it ends or kills it at the deadline. Every outcome comes back as an exit_result,
 * with signal -1 when there was no child to wait for or its status was lost.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quillward_test {

std::string exit_result::describe() const
{
    if (timed_out)
        return "timed out (killed)";
    if (exited)
        return "exit " + std::to_string(code);
    return "signal " + std::to_string(signal);
}

exit_result decode_wait_status(int status)
{
    exit_result result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::chrono::milliseconds scaled_timeout(std::chrono::milliseconds timeout)
{
    // Read once, at the first call; later changes to the environment have no effect. Text that is
    // not a number, zero and negatives count as 1. With 2.5, a timeout of 200 ms becomes 500 ms.
    static const double scale = [] {
        const char* text = std::getenv("QUILLWARD_TIMEOUT_SCALE");
        double value = text != nullptr ? std::strtod(text, nullptr) : 1.0;
        return value > 0 ? value : 1.0;
    }();
    return std::chrono::milliseconds(static_cast<long long>(timeout.count() * scale));
}

exit_result wait_child(pid_t pid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, so the deadline below gets checked about
        // every 5 ms.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return decode_wait_status(status);
        if (r < 0 && errno != EINTR) {
            exit_result lost;
            lost.signal = -1;
            return lost;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A writer leads a group of its own: whatever it started goes too,
            // so no grandchild holds the test's output open.
            kill(-pid, SIGKILL);
            // Reaches a child that leads no group, for which the group kill finds nothing.
            kill(pid, SIGKILL);
            // May block without a limit of its own, since SIGKILL can't be caught; reaping leaves
            // no zombie behind.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            exit_result killed = decode_wait_status(status);
            killed.timed_out = true;
            return killed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

exit_result run_in_child(const std::function<int()>& body, std::chrono::milliseconds timeout)
{
    std::fflush(nullptr);  // no buffered output written twice
    pid_t pid = fork();
    if (pid < 0) {
        exit_result failed;
        failed.signal = -1;
        return failed;
    }
    if (pid == 0) {
        setpgid(0, 0);
        // _exit() skips the exit handlers and stdio flush inherited from the test, so `body` must
        // flush what it prints through stdio.
        _exit(body());
    }
    setpgid(pid, pid);
    return wait_child(pid, timeout);
}

exit_result run_shell(const std::string& command, std::chrono::milliseconds timeout)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        exit_result failed;
        failed.signal = -1;
        return failed;
    }
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl() fails; 127 is also what a shell returns for a command it can't
        // find.
        _exit(127);
    }
    setpgid(pid, pid);  // on both sides: a kill right after the fork finds the group
    return wait_child(pid, timeout);
}

}  // namespace quillward_test
