// The machine-wide lock that serialises every process touching the kernel's
// audit state (rules, status, the one receiver slot). Hold it for as long as a
// daemon runs or rules are installed, and no longer.
#pragma once

#include <string>

namespace quillward_test {

inline constexpr const char* AUDIT_LOCK_PATH = "/run/lock/quillward-audit.lock";

class audit_lock {
public:
    // Blocks until the exclusive flock is taken; creates the file if missing.
    audit_lock();
    ~audit_lock();
    audit_lock(const audit_lock&) = delete;
    audit_lock& operator=(const audit_lock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the lock could not be taken; empty when held.
    const std::string& problem() const { return problem_; }

private:
    int fd_ = -1;
    std::string problem_;
};

}  // namespace quillward_test
