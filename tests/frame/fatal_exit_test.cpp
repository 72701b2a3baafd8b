// Every end of the daemon after it changed the kernel's audit settings puts
// them back: a receive that fails in the loop, a settings change the kernel
// refuses half-way, a stop signal during start-up. Each ends with auditing
// off, no receiver, the backlog settings found before the start, and no
// record of them left behind. The failures are injected by a preloaded
// library (audit_seams.cpp) into the real executable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>

#include "daemon_process.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;

namespace {

struct seam_case {
    const char* name;
    const char* seam;          // QUILLWARD_SEAM
    bool write_after_ready;    // records must arrive for the seam to act
    int status;                // exit status
    const char* error_output;  // standard error, whole
};

void PrintTo(const seam_case& c, std::ostream* out)
{
    *out << c.name;
}

class FatalExit : public ::testing::TestWithParam<seam_case> {};

// The kernel as the daemon must leave it: as `before`, auditing off, no
// receiver.
void expect_restored(const audit_status& before)
{
    audit_status after{};
    ASSERT_EQ(query_audit_status(after), 0);
    EXPECT_EQ(after.enabled, 0u);
    EXPECT_EQ(after.pid, 0u);
    EXPECT_EQ(after.backlog_limit, before.backlog_limit);
    EXPECT_EQ(after.backlog_wait_time, before.backlog_wait_time);
    EXPECT_EQ(after.rate_limit, before.rate_limit);
    EXPECT_NE(access(DAEMON_STATE_PATH, F_OK), 0) << "the record of the settings is left";
}

// The settings found are not the daemon's own (8192, no wait): else their
// return would prove nothing.
void require_distinct_settings(const audit_status& before)
{
    ASSERT_FALSE(before.backlog_limit == 8192 && before.backlog_wait_time == 0)
        << "the kernel already runs with the daemon's settings";
}

TEST_P(FatalExit, PutsTheKernelBack)
{
    const seam_case& c = GetParam();
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    audit_status before{};
    ASSERT_EQ(query_audit_status(before), 0);
    require_distinct_settings(before);

    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", dir.path()},
                             {std::string("LD_PRELOAD=") + AUDIT_SEAMS_LIBRARY,
                              std::string("QUILLWARD_SEAM=") + c.seam}))
        << daemon.problem();
    if (c.write_after_ready) {
        ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
        run_shell("echo x > '" + (dir / "file") + "'");
    }
    exit_result end = daemon.wait_exit();
    EXPECT_TRUE(end.exited && end.code == c.status) << end.describe() << daemon.stderr_text();
    EXPECT_EQ(daemon.stderr_text(), c.error_output);
    expect_restored(before);
}

INSTANTIATE_TEST_SUITE_P(
    Seams, FatalExit,
    ::testing::Values(
        seam_case{"ReceiveFailure", "fail-receive", true, 1,
                  "quillward: audit_get_reply: Cannot allocate memory\n"},
        // Auditing switched on and the backlog limit set before the refused
        // backlog wait: all of it, and the receiver, given back.
        seam_case{"RefusedSettingsChange", "refuse-tuning", false, 1,
                  "quillward: AUDIT_SET: Invalid argument\n"},
        // SIGTERM at once after the settings changed, before the loop runs:
        // a clean stop, not the signal's default action.
        seam_case{"StopSignalRightAfterTheSettingsChange", "stop-after-tuning", false, 0, ""}),
    [](const ::testing::TestParamInfo<seam_case>& param) { return std::string(param.param.name); });

// SIGTERM while the daemon is still announcing its readiness: the stop it
// asks for comes once the loop runs, with status 0 and the kernel put back.
TEST(FatalExitSignal, StopSignalWhileAnnouncingReadiness)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    audit_status before{};
    ASSERT_EQ(query_audit_status(before), 0);
    require_distinct_settings(before);

    daemon_process daemon;
    ASSERT_TRUE(daemon.hold_readiness());
    ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_blocked_notifying()) << daemon.stderr_text();
    audit_status running{};
    ASSERT_EQ(query_audit_status(running), 0);
    EXPECT_EQ(running.pid, static_cast<std::uint32_t>(daemon.pid()));
    EXPECT_EQ(running.backlog_limit, 1024u);  // the daemon's own, in force
    ASSERT_TRUE(daemon.send_signal(SIGTERM));
    daemon.release_readiness();
    exit_result end = daemon.wait_exit();
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << daemon.stderr_text();
    EXPECT_EQ(daemon.stderr_text(), "");
    expect_restored(before);
}

}  // namespace
