// The build without systemd (-DQUILLWARD_SYSTEMD=OFF) on the real kernel,
// run by without_systemd.sh with QUILLWARD_EXECUTABLE naming it: readiness
// by the plain protocol, every complaint and error in the system log even
// where a journal's socket is there, and no report.
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "complaint_line.h"
#include "daemon_process.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;
using namespace std::chrono_literals;

namespace {

TEST(without_systemd, ready_and_complaints_in_the_system_log_beside_a_journal)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory tree;
    ASSERT_TRUE(tree.ok());
    kernel.delete_rule_at_end(tree.path());
    daemon_process daemon;
    ASSERT_TRUE(daemon.use_journal()) << "a journal socket it must not use";
    ASSERT_TRUE(daemon.start({tree.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    std::vector<notification> notes = daemon.notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, "READY=1");
    EXPECT_EQ(notes[0].sender, daemon.pid()) << "sent by the daemon itself";

    std::string path = tree / "created";
    exit_result wrote = run_shell("echo x > '" + path + "'");
    EXPECT_TRUE(wrote.exited && wrote.code == 0) << wrote.describe();
    std::optional<syslog_entry> line =
        daemon.syslog().wait_for_message(complaint("sh", path, true), 10s);
    ASSERT_TRUE(line.has_value()) << "no complaint in the system log";
    EXPECT_EQ(line->severity, LOG_CRIT);
    EXPECT_EQ(line->ident, "quillward");
    EXPECT_TRUE(daemon.journal().entries().empty()) << "nothing for the journal";

    exit_result stopped = daemon.stop(SIGTERM);
    EXPECT_TRUE(stopped.exited && stopped.code == 0) << stopped.describe();
}

// A fatal error goes where it goes in the systemd build: the system log, at
// priority err.
TEST(without_systemd, fatal_error_in_the_system_log)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    finished_run run = run_to_exit({"/nonexistent/quillward-watched"});
    ASSERT_TRUE(run.problem.empty()) << run.problem;
    EXPECT_TRUE(run.exit.exited && run.exit.code == 1) << run.exit.describe();
    ASSERT_EQ(run.log.size(), 1u) << run.err;
    EXPECT_EQ(run.log[0].message, "realpath: No such file or directory");
    EXPECT_EQ(run.log[0].severity, LOG_ERR);
    EXPECT_TRUE(run.notes.empty()) << "no readiness after a failed start";
}

TEST(without_systemd, report_says_it_was_built_without_the_journal)
{
    finished_run run = run_to_exit({"--report"});
    ASSERT_TRUE(run.problem.empty()) << run.problem;
    EXPECT_TRUE(run.exit.exited && run.exit.code == 3) << run.exit.describe();
    EXPECT_EQ(run.err,
              "quillward: built without the journal: no report; the complaints are in the "
              "system log\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
