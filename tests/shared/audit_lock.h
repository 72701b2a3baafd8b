// The machine-wide lock that serialises every process touching the kernel's
// audit state (rules, status, the one receiver slot): the tests and the
// benchmarks alike. Hold it for as long as a daemon runs or rules are
// installed, and no longer.
#pragma once

#include <string>

namespace quillward_test {

inline constexpr const char* AUDIT_LOCK_PATH = "/run/lock/quillward-audit.lock";

class audit_lock {
public:
    enum class on_signal {
        wait_on,  // a signal's handler runs and the wait goes on (the tests)
        give_up,  // a signal handled without SA_RESTART ends the wait (a benchmark's stop)
    };

    // Blocks until the exclusive flock is taken; creates the file if missing.
    explicit audit_lock(on_signal signals = on_signal::wait_on);
    ~audit_lock();
    audit_lock(const audit_lock&) = delete;
    audit_lock& operator=(const audit_lock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the lock could not be taken; empty when held.
    const std::string& problem() const { return problem_; }

    // Keeps the lock until the process ends, whatever becomes of this object.
    void hold_until_exit() { fd_ = -1; }

private:
    int fd_ = -1;
    std::string problem_;
};

}  // namespace quillward_test
