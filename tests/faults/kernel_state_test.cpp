// The kernel's audit state changed under a running daemon: auditing switched
// off by someone else, and another audit daemon holding the receiver slot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "fault_support.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;
using namespace quillward_fault;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Polls the status until `wanted` holds or the timeout passes.
template <typename Condition>
bool status_becomes(Condition wanted, std::chrono::milliseconds timeout, audit_status& status)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (query_audit_status(status) == 0 && wanted(status))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Runs a command line through the shell and waits; its exit status.
int run_command(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

// `auditctl -e 0` while the daemon is the receiver: it says who did it,
// auditing is on again at once, and writes are reported again.
TEST(KernelState, AuditingSwitchedOffIsSwitchedOnAgain)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

    double switched_off = now_seconds();
    ASSERT_EQ(run_command("auditctl -e 0 >/dev/null"), 0);
    audit_status status{};
    bool on_again = status_becomes([](const audit_status& s) { return s.enabled == 1; }, 1s, status);
    double took = now_seconds() - switched_off;
    EXPECT_TRUE(on_again) << "enabled " << status.enabled;
    double warned_by = now_seconds() + 2;
    while (!contains(daemon.stderr_text(), "quillward: auditing was switched off by auditctl (pid ") &&
           now_seconds() < warned_by)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(contains(daemon.stderr_text(),
                         "quillward: auditing was switched off by auditctl (pid "))
        << daemon.stderr_text();
    EXPECT_TRUE(contains(daemon.stderr_text(), "); it is switched on again\n"))
        << daemon.stderr_text();

    ASSERT_TRUE(write_file_as("later", dir / "later.txt"));
    EXPECT_TRUE(wait_for_complaint(daemon, channel::standard_error,
                                   complaint("later", dir / "later.txt", true)))
        << daemon.stderr_text();
    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    std::printf("[figures] auditctl -e 0: auditing on again %.3f s after the command began\n",
                took);
}

namespace {

// Debian's audit daemon in the foreground, with a configuration of the
// test's own: its log in a scratch directory, no plugins, and auditing
// switched off again when it ends.
class audit_daemon {
public:
    explicit audit_daemon(const scratch_directory& dir) : dir_(dir)
    {
        mkdir((dir / "plugins").c_str(), 0750);
        std::ofstream conf(dir / "auditd.conf");
        conf << "local_events = yes\nwrite_logs = yes\nlog_file = " << (dir / "audit.log")
             << "\nlog_format = RAW\nflush = SYNC\nmax_log_file = 64\nnum_logs = 1\n"
                "max_log_file_action = IGNORE\nspace_left = 2\nspace_left_action = IGNORE\n"
                "admin_space_left = 1\nadmin_space_left_action = IGNORE\n"
                "disk_full_action = IGNORE\ndisk_error_action = IGNORE\nplugin_dir = "
             << (dir / "plugins") << "\nq_depth = 2000\nname_format = NONE\n";
        conf.close();
        chmod((dir / "auditd.conf").c_str(), 0640);
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl("/sbin/auditd", "auditd", "-n", "-s", "enable", "-c", dir.path().c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~audit_daemon()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    pid_t pid() const { return pid_; }
    std::string log() const { return file_text(dir_ / "audit.log"); }
    // Waits up to 10 s for it to be the kernel's receiver; `status` is the
    // last one read.
    bool becomes_receiver(audit_status& status) const
    {
        return status_becomes(
            [&](const audit_status& s) { return s.pid == static_cast<std::uint32_t>(pid_); }, 10s,
            status);
    }

private:
    const scratch_directory& dir_;
    pid_t pid_ = -1;
};

}  // namespace

// With auditd as the receiver the daemon reads the multicast copy: both see
// the writes, and at the stop auditd is still the receiver with auditing on,
// and the daemon's rules are gone.
TEST(KernelState, BesideAnAuditDaemonReadsTheMulticastCopy)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    scratch_directory auditd_dir;
    ASSERT_TRUE(dir.ok() && auditd_dir.ok());
    kernel.delete_rule_at_end(dir.path());
    audit_status status{};
    {
        audit_daemon auditd(auditd_dir);
        ASSERT_TRUE(auditd.becomes_receiver(status))
            << "auditd did not become the receiver: pid " << status.pid;

        daemon_process daemon;
        ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
        ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
        EXPECT_TRUE(contains(daemon.stderr_text(),
                             "quillward: another audit daemon (pid " + std::to_string(auditd.pid()) +
                                 ") is the kernel's audit receiver: reading the kernel's multicast "
                                 "copy of the records, which is best effort"))
            << daemon.stderr_text();
        ASSERT_EQ(rules_for_directory(dir.path()).size(), rules_per_directory());

        std::vector<std::string> names;
        for (int i = 0; i < 5; ++i) {
            names.push_back("beside" + std::to_string(i) + ".txt");
            ASSERT_TRUE(write_file_as("beside", dir / names.back()));
            EXPECT_TRUE(wait_for_complaint(daemon, channel::standard_error,
                                           complaint("beside", dir / names.back(), true)))
                << daemon.stderr_text();
        }
        double logged_by = now_seconds() + 5;
        while (!contains(auditd.log(), names.back()) && now_seconds() < logged_by)
            std::this_thread::sleep_for(50ms);
        std::string log = auditd.log();
        for (const std::string& name : names)
            EXPECT_TRUE(contains(log, name)) << name << " not in auditd's log";

        exit_result end = daemon.stop(SIGTERM);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        EXPECT_EQ(stray_stderr_lines(daemon.stderr_text()).size(), 1u)
            << "only the notice: " << daemon.stderr_text();
        ASSERT_EQ(query_audit_status(status), 0);
        EXPECT_EQ(status.pid, static_cast<std::uint32_t>(auditd.pid()));
        EXPECT_EQ(status.enabled, 1u);
        EXPECT_EQ(rules_for_directory(dir.path()).size(), 0u);
        std::printf("[figures] beside auditd (pid %d): %zu writes reported by both; at the stop "
                    "receiver pid %u, enabled %u, rules left %zu\n",
                    auditd.pid(), names.size(), status.pid, status.enabled,
                    rules_for_directory(dir.path()).size());
    }
}

namespace {

// The numbers of the daemon's warnings about events the multicast copy
// missed, added up.
long missed_in_warnings(const std::string& err)
{
    const std::string start = "quillward: the kernel's multicast copy missed ";
    long total = 0;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0)
            total += std::atol(line.c_str() + start.size());
    return total;
}

constexpr int BESIDE_STOP_FILES = 4000;

}  // namespace

// Beside auditd the kernel drops the multicast copy for a full socket without
// counting: stopped while one writer creates files, the daemon misses some
// of them, and says how many events it missed by the gaps in the serials.
// Only an event missed whole is a gap: at the edges of an overrun an event
// may lose some of its records and still be seen (the writer's one call at
// a time makes at most one such event per edge). Events of other programs
// made meanwhile share the serials and may be missed too.
TEST(KernelState, BesideAnAuditDaemonCountsTheEventsItMissed)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    scratch_directory auditd_dir;
    ASSERT_TRUE(dir.ok() && auditd_dir.ok());
    kernel.delete_rule_at_end(dir.path());
    audit_daemon auditd(auditd_dir);
    audit_status status{};
    ASSERT_TRUE(auditd.becomes_receiver(status));
    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

    ASSERT_TRUE(daemon.send_signal(SIGSTOP));
    writer_group writers;
    ASSERT_TRUE(writers.start(1, [&](int, writer_figures& f, const volatile int&) {
        for (int i = 0; i < BESIDE_STOP_FILES; ++i) {
            int fd = open((dir / ("s" + std::to_string(i) + ".txt")).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                ++f.failed_operations;
            else
                close(fd);
        }
        return f.failed_operations == 0 ? 0 : 1;
    }));
    bool written = writers.wait(60s);
    ASSERT_TRUE(daemon.send_signal(SIGCONT));
    EXPECT_TRUE(written);

    // The serials are settled at the second status check after they came;
    // records keep coming so that the checks go on every 5 s.
    auto reported = [&] {
        long n = 0;
        for (const std::string& line : complaints(daemon, channel::standard_error))
            n += line.find("/s") != std::string::npos && line.find("/tick") == std::string::npos;
        return n;
    };
    double warned_by = now_seconds() + 20;
    auto accounted = [&] {
        std::string err = daemon.stderr_text();
        return reported() + missed_in_warnings(err) + lost_in_warnings(err);
    };
    while (accounted() < BESIDE_STOP_FILES && now_seconds() < warned_by) {
        ASSERT_TRUE(write_file_as("tick", dir / "tick.txt"));
        std::this_thread::sleep_for(500ms);
    }
    long got = reported();
    std::string err = daemon.stderr_text();
    long missed = missed_in_warnings(err);
    // Records the kernel dropped before the copy (auditd slow to read under
    // load) take no serial: each can cost one write, and is warned about.
    long lost = lost_in_warnings(err);
    long unreported = BESIDE_STOP_FILES - got;
    std::size_t overruns = 0;
    for (std::size_t at = err.find("No buffer space available"); at != std::string::npos;
         at = err.find("No buffer space available", at + 1))
        ++overruns;
    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();

    EXPECT_GT(unreported, 0) << "the stop was expected to overrun the receive buffer";
    // The count is of events: one of another program made meanwhile (a
    // login's user message, another rule's call) and missed counts too.
    EXPECT_LE(missed, unreported + 10) << "far more events missed than files unreported";
    EXPECT_LE(unreported - missed - lost, 2) << err;
    std::printf("[figures] beside auditd, stopped while 1 writer created %d files: %ld reported, "
                "%ld not; the daemon's warnings: %ld events missed, %ld records dropped by the "
                "kernel; ENOBUFS warnings %zu\n",
                BESIDE_STOP_FILES, got, unreported, missed, lost, overruns);
}

// The multicast copy needs CAP_AUDIT_READ: without it the daemon says why it
// cannot go on.
TEST(KernelState, BesideAnAuditDaemonWithoutAuditReadSaysWhy)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    scratch_directory auditd_dir;
    ASSERT_TRUE(dir.ok() && auditd_dir.ok());
    kernel.delete_rule_at_end(dir.path());
    audit_daemon auditd(auditd_dir);
    audit_status status{};
    ASSERT_TRUE(auditd.becomes_receiver(status));
    // Gone from the bounding set, the capability is not granted to the
    // daemon at its exec (this test's process runs alone).
    ASSERT_EQ(prctl(PR_CAPBSET_DROP, CAP_AUDIT_READ, 0, 0, 0), 0);
    finished_run run = run_to_exit({"--debug", dir.path()});
    ASSERT_EQ(run.problem, "");
    EXPECT_TRUE(run.exit.exited && run.exit.code == 1) << run.exit.describe();
    EXPECT_TRUE(contains(run.err, "reading its copy of the records needs CAP_AUDIT_READ\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "quillward: AUDIT_NLGRP_READLOG: Operation not permitted\n"))
        << run.err;
    ASSERT_EQ(query_audit_status(status), 0);
    EXPECT_EQ(status.pid, static_cast<std::uint32_t>(auditd.pid()));
}
