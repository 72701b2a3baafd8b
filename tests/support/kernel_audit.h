// The kernel's audit state as an independent client sees it (its status in
// audit_status.h, shared with the benchmarks), plus the clean-state discipline every kernel test
// follows: start clean (whatever a killed earlier run left), restore clean at
// the end even when the test fails.
#pragma once

#include <linux/audit.h>

#include <string>
#include <vector>

#include "audit_lock.h"
#include "audit_status.h"

namespace quillward_test {

// Where the daemon records the kernel's settings found at its start.
inline constexpr const char* DAEMON_STATE_PATH = "/run/quillward/audit-state";

// A daemon killed before its stop leaves the kernel's backlog settings
// changed and its record of the originals behind: those are put back and the
// record removed, once its daemon is gone. 1 when it did, 0 when there was
// nothing to do, or a negative errno value.
int restore_recorded_tuning();

// `auditctl -l`, one rule per element ("No rules" yields an empty list).
std::vector<std::string> list_audit_rules();

// The rule lines that watch exactly `directory` ("-F dir=DIRECTORY ").
std::vector<std::string> rules_for_directory(const std::string& directory);

// Deletes the daemon's rules for `directory` (a resolved path) with the
// daemon's own request code, with the key and without it (as a release
// before the key installed them). 0 when some were there, or negative errno
// (-ENOENT when none was).
int delete_daemon_rule(const std::string& directory);

// Installs the rules a release before the key installed for `directory`:
// the daemon's own without the key. 0, or negative errno.
int install_unkeyed_rules(const std::string& directory);

// How many rules the daemon installs for each directory on this kernel: one
// per ABI it runs.
std::size_t rules_per_directory();

// Directories created by scratch_directory start with this; rules under it
// found at start are leftovers of an earlier run of these tests.
inline constexpr const char* SCRATCH_PREFIX = "/tmp/quillward-test-";

// Resets the status and deletes leftover rules under SCRATCH_PREFIX. Returns
// an empty string on success, else what could not be cleaned.
std::string start_clean();

// True when CI=true: the kernel refusing is then a failure, not a skip.
bool running_in_ci();

// The whole discipline in one object, declared first in a kernel test so it
// is destroyed last (after any daemon_process):
//   kernel_session kernel;
//   QUILLWARD_REQUIRE_KERNEL(kernel);
//   kernel.delete_rule_at_end(dir.path());
// Takes the audit lock, starts clean; at destruction resets the status,
// deletes the registered rules, checks the result (a test failure if the
// kernel is left dirty), then releases the lock.
class kernel_session {
public:
    kernel_session();
    ~kernel_session();
    kernel_session(const kernel_session&) = delete;
    kernel_session& operator=(const kernel_session&) = delete;

    bool ready() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

    // A rule the test (or its daemon) installs, removed at the end.
    void delete_rule_at_end(const std::string& directory);

private:
    audit_lock lock_;
    std::string problem_;
    std::vector<std::string> rules_;
};

}  // namespace quillward_test

// Fails on CI, skips elsewhere (not root, no audit in the kernel), when the
// session could not reach a clean kernel state.
#define QUILLWARD_REQUIRE_KERNEL(session)                                        \
    do {                                                                         \
        if (!(session).ready()) {                                                \
            if (::quillward_test::running_in_ci())                               \
                GTEST_FAIL() << "kernel audit unavailable: " << (session).problem(); \
            GTEST_SKIP() << "kernel audit unavailable: " << (session).problem(); \
        }                                                                        \
    } while (0)
