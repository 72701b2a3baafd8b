// What the kernel keeps when the daemon goes away abruptly, and what it takes
// away by itself: a daemon killed with SIGKILL leaves its rule and its
// registration behind, which a new start must take over; a watched directory
// that is removed loses its rule in the kernel, which the daemon must say and
// repair once the directory is back.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "daemon/backlog_tuning.h"
#include "fault_support.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;
using namespace quillward_fault;

namespace {

// Polls `auditctl -l` until the directory has `wanted` rules.
bool rule_count_becomes(const std::string& directory, std::size_t wanted,
                        std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (rules_for_directory(directory).size() == wanted)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace

TEST(Restart, AfterSigkillANewStartTakesOver)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    audit_status found{};
    ASSERT_EQ(query_audit_status(found), 0);

    pid_t first_pid;
    {
        daemon_process first;
        ASSERT_TRUE(first.start({"--debug", dir.path()})) << first.problem();
        ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
        first_pid = first.pid();
        ASSERT_TRUE(write_file_as("before", dir / "a.txt"));
        EXPECT_TRUE(wait_for_complaint(first, channel::standard_error,
                                       complaint("before", dir / "a.txt", true)));
        exit_result killed = first.stop(SIGKILL);
        EXPECT_TRUE(!killed.exited && killed.signal == SIGKILL) << killed.describe();
    }

    // What the killed daemon left: its rule, auditing on, its dead pid.
    audit_status left{};
    ASSERT_EQ(query_audit_status(left), 0);
    std::size_t rules_left = rules_for_directory(dir.path()).size();
    EXPECT_EQ(rules_left, rules_per_directory());

    daemon_process second;
    ASSERT_TRUE(second.start({"--debug", dir.path()})) << second.problem();
    ASSERT_TRUE(second.wait_ready()) << second.stderr_text();
    audit_status running{};
    ASSERT_EQ(query_audit_status(running), 0);
    EXPECT_EQ(running.enabled, 1u);
    EXPECT_EQ(running.pid, static_cast<std::uint32_t>(second.pid()));
    EXPECT_EQ(rules_for_directory(dir.path()).size(), rules_per_directory()) << "no second copy of the rule";

    // It reports again, the earlier path included (now modified): its
    // memory starts empty.
    ASSERT_TRUE(write_file_as("after", dir / "b.txt"));
    ASSERT_TRUE(write_file_as("after", dir / "a.txt"));
    EXPECT_TRUE(wait_for_complaint(second, channel::standard_error,
                                   complaint("after", dir / "b.txt", true)))
        << second.stderr_text();
    EXPECT_TRUE(wait_for_complaint(second, channel::standard_error,
                                   complaint("after", dir / "a.txt", false)))
        << second.stderr_text();

    exit_result end = second.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_EQ(stray_stderr_lines(second.stderr_text()), std::vector<std::string>{});
    audit_status after{};
    ASSERT_EQ(query_audit_status(after), 0);
    EXPECT_EQ(after.enabled, 0u);
    EXPECT_EQ(after.pid, 0u);
    // The killed daemon's backlog settings were in force at the new start;
    // the settings that come back are those found before the first.
    audit_tuning running_tuned = running_tuning(kernel_tick_nanoseconds());
    EXPECT_EQ(left.backlog_limit, running_tuned.backlog_limit);
    EXPECT_EQ(left.backlog_wait_time, running_tuned.backlog_wait_time);
    EXPECT_EQ(after.backlog_limit, found.backlog_limit);
    EXPECT_EQ(after.backlog_wait_time, found.backlog_wait_time);
    EXPECT_EQ(after.rate_limit, found.rate_limit);
    EXPECT_NE(access("/run/quillward/audit-state", F_OK), 0) << "removed at the clean stop";
    std::printf("[figures] SIGKILL left enabled %u pid %u (killed daemon %d), backlog %u wait %u "
                "and %zu rules; the new daemon (pid %d) got enabled %u pid %u, no rule added; "
                "after its SIGTERM enabled %u pid %u, backlog %u wait %u (found %u, %u)\n",
                left.enabled, left.pid, first_pid, left.backlog_limit, left.backlog_wait_time,
                rules_left, second.pid(), running.enabled, running.pid, after.enabled, after.pid,
                after.backlog_limit, after.backlog_wait_time, found.backlog_limit,
                found.backlog_wait_time);
}

// One receiver per machine: a second daemon (or an audit daemon already
// running) is refused by the kernel, and the running one keeps reporting.
TEST(Restart, LiveReceiverIsNotTakenOver)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    scratch_directory other;
    ASSERT_TRUE(dir.ok() && other.ok());
    kernel.delete_rule_at_end(dir.path());
    kernel.delete_rule_at_end(other.path());

    daemon_process first;
    ASSERT_TRUE(first.start({"--debug", dir.path()})) << first.problem();
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();

    finished_run second = run_to_exit({"--debug", other.path()});
    ASSERT_EQ(second.problem, "");
    EXPECT_TRUE(second.exit.exited && second.exit.code == 1) << second.exit.describe();
    EXPECT_NE(second.err.find("quillward: AUDIT_SET: File exists\n"), std::string::npos)
        << second.err;
    audit_status status{};
    ASSERT_EQ(query_audit_status(status), 0);
    EXPECT_EQ(status.pid, static_cast<std::uint32_t>(first.pid()));

    ASSERT_TRUE(write_file_as("still", dir / "a.txt"));
    EXPECT_TRUE(wait_for_complaint(first, channel::standard_error,
                                   complaint("still", dir / "a.txt", true)))
        << first.stderr_text();
    exit_result end = first.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
}

class WatchedDirectoryRemoved : public ::testing::TestWithParam<channel> {};

TEST_P(WatchedDirectoryRemoved, WarnsAndInstallsTheRuleAgain)
{
    channel out = GetParam();
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    std::string watched = dir / "watched";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    kernel.delete_rule_at_end(watched);

    daemon_process daemon;
    std::vector<std::string> args = channel_arguments(out);
    args.push_back(watched);
    ASSERT_TRUE(daemon.start(args)) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    ASSERT_TRUE(write_file_as("before", watched + "/before.txt"));
    EXPECT_TRUE(wait_for_complaint(daemon, out, complaint("before", watched + "/before.txt", true)));

    double removed_at = now_seconds();
    ASSERT_EQ(run_shell("rm -r '" + watched + "'").code, 0);
    const std::string warning = "watch rule for '" + watched +
                                "' removed by the kernel (directory deleted); it will be installed "
                                "again when the directory exists";
    EXPECT_TRUE(wait_for_line(daemon, out, warning, LOG_WARNING)) << daemon.stderr_text();
    double warned_after = now_seconds() - removed_at;
    EXPECT_TRUE(rule_count_becomes(watched, 0, 3s)) << "the kernel kept the rule";

    // Made again (by a process of its own, which is not a write either).
    double made_at = now_seconds();
    ASSERT_EQ(run_shell("mkdir '" + watched + "'").code, 0);
    const std::string again = "watch rule for '" + watched + "' installed again";
    EXPECT_TRUE(wait_for_line(daemon, out, again, LOG_NOTICE, 5s)) << daemon.stderr_text();
    double installed_after = now_seconds() - made_at;
    EXPECT_EQ(rules_for_directory(watched).size(), rules_per_directory());

    ASSERT_TRUE(write_file_as("after", watched + "/after.txt"));
    EXPECT_TRUE(wait_for_complaint(daemon, out, complaint("after", watched + "/after.txt", true)))
        << daemon.stderr_text();

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    daemon.syslog().settle();
    // The removal itself (rm, rmdir) and the mkdir are no complaints.
    std::vector<std::string> received = complaints(daemon, out);
    EXPECT_EQ(received, (std::vector<std::string>{complaint("before", watched + "/before.txt", true),
                                                  complaint("after", watched + "/after.txt", true)}));
    if (out == channel::standard_error) {
        EXPECT_EQ(stray_stderr_lines(daemon.stderr_text()), std::vector<std::string>{});
    }
    std::printf("[figures] directory removed (%s): warning %.2f s after rm, rule back %.2f s "
                "after mkdir, complaints %zu\n",
                channel_name(out), warned_after, installed_after, received.size());
}

INSTANTIATE_TEST_SUITE_P(Channels, WatchedDirectoryRemoved,
                         ::testing::Values(channel::standard_error, channel::system_log),
                         channel_test_name);
