// The helpers themselves: a wrong parser or a leaky namespace would make every
// test built on them wrong.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "daemon_process.h"
#include "kernel_audit.h"
#include "proc_files.h"
#include "scratch_directory.h"
#include "syslog_receiver.h"

using namespace quillward_test;
using namespace std::chrono_literals;

// Each row gives a datagram and the fields it must yield. The priority number is facility times 8
// plus severity, so <11> is 1 and 3, <10> is 1 and 2, and <191> is 23 and 7. A tag without
// brackets leaves the pid at -1, and a ": " inside the message stays there because the first one
// ends the tag.
TEST(SyslogDatagram, ParsesWhatGlibcSends)
{
    struct row {
        const char* datagram;
        int facility, severity;
        const char* ident;
        int pid;
        const char* message;
    };
    const row rows[] = {
        {"<11>Dec 22 16:54:01 quillward: No paths specified: Invalid argument", 1, 3, "quillward",
         -1, "No paths specified: Invalid argument"},
        {"<10>Dec  2 06:04:01 quillward[42]: x: 'y' created", 1, 2, "quillward", 42,
         "x: 'y' created"},
        {"<191>Jan  1 00:00:00 t: m", 23, 7, "t", -1, "m"},
    };
    for (const row& r : rows) {
        auto e = parse_syslog_datagram(r.datagram);
        ASSERT_TRUE(e) << r.datagram;
        EXPECT_EQ(e->facility, r.facility) << r.datagram;
        EXPECT_EQ(e->severity, r.severity) << r.datagram;
        EXPECT_EQ(e->ident, r.ident) << r.datagram;
        EXPECT_EQ(e->pid, r.pid) << r.datagram;
        EXPECT_EQ(e->message, r.message) << r.datagram;
    }
    // A stream connection ends each message with a zero byte.
    auto zero = parse_syslog_datagram(std::string_view("<11>Dec 22 16:54:01 q: a: b\0", 28));
    // The length of 28 is given so that the view includes the zero byte, which a plain C string
    // would drop: 4 for the priority, 16 for the time and its space, 7 for the text and 1 for the
    // zero.
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->message, "a: b");

    // These fail in turn for an empty datagram, a missing '<', a priority that is not a number, a
    // rest too short to hold a timestamp, and a missing ": " after the time.
    for (const char* bad : {"", "no priority", "<x>Dec 22 16:54:01 a: b", "<11>garbage: b",
                            "<11>Dec 22 16:54:01 no separator"})
        EXPECT_FALSE(parse_syslog_datagram(bad)) << bad;
}

namespace {

std::set<std::string> host_dev_names()
{
    std::set<std::string> names;
    if (DIR* dev = opendir("/dev")) {
        while (dirent* entry = readdir(dev))
            names.insert(entry->d_name);
        closedir(dev);
    }
    return names;
}

}  // namespace

// Compares the names in the host's /dev, and the inode of /dev/log where there is one, before and
// after a run; a replaced socket would keep its name but normally change the inode.
TEST(DaemonProcess, SeesOwnDevLogAndLeavesHostDevAlone)
{
    const std::set<std::string> dev_before = host_dev_names();
    struct stat before{};
    bool host_had_log = lstat("/dev/log", &before) == 0;

    // The daemon's own rejection path, without --debug, goes to /dev/log.
    finished_run run = run_to_exit({});
    ASSERT_EQ(run.problem, "");
    EXPECT_TRUE(run.exit.exited && run.exit.code == 1) << run.exit.describe();
    // ASSERT rather than EXPECT, because the lines below index the first entry.
    ASSERT_EQ(run.log.size(), 1u) << run.err;
    EXPECT_EQ(run.log[0].message, "No paths specified: Invalid argument") << run.log[0].raw;
    EXPECT_EQ(run.log[0].ident, "quillward") << run.log[0].raw;
    EXPECT_EQ(run.log[0].pid, -1) << run.log[0].raw;  // no openlog, so no LOG_PID
    EXPECT_EQ(run.log[0].facility, 1) << run.log[0].raw;  // LOG_USER
    EXPECT_EQ(run.log[0].severity, 3) << run.log[0].raw;  // LOG_ERR

    EXPECT_EQ(host_dev_names(), dev_before);
    struct stat after{};
    EXPECT_EQ(lstat("/dev/log", &after) == 0, host_had_log);
    if (host_had_log) {
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
}

TEST(DaemonProcess, CapturesStreamsOfTheChild)
{
    finished_run run = run_to_exit({"--debug", "--bogus"});
    ASSERT_EQ(run.problem, "");
    EXPECT_NE(run.err.find("unrecognized option '--bogus'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("quillward: Unrecognized arguments: Invalid argument\n"),
              std::string::npos)
        << run.err;
}

// The inner scope destroys the directory before the checks. The symbolic link to /etc tests that
// the removal deletes the link itself and does not descend into its target.
TEST(ScratchDirectory, RemovedWithItsContents)
{
    std::string path;
    {
        scratch_directory dir;
        ASSERT_TRUE(dir.ok());
        path = dir.path();
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
        std::ofstream(dir / "sub/file") << "x";
        ASSERT_EQ(symlink("/etc", (dir / "link").c_str()), 0);
    }
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(access("/etc/passwd", F_OK), 0);  // the link was not followed
}

TEST(ChildProcess, ReportsExitAndTimeout)
{
    EXPECT_EQ(run_shell("exit 3").code, 3);
    EXPECT_EQ(run_in_child([] { return 4; }).code, 4);
    exit_result slow = run_shell("sleep 10", 100ms);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.signal, SIGKILL);

    // What the writer started goes with it on timeout.
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    // The shell writes the background sleep's pid to the file and then waits for it, so both are
    // meant to be alive when the 200 ms run out.
    exit_result starter = run_shell("sleep 30 & echo $! > " + dir / "pid" + "; wait", 200ms);
    EXPECT_TRUE(starter.timed_out);
    std::ifstream pid_file(dir / "pid");
    int grandchild = 0;
    ASSERT_TRUE(pid_file >> grandchild);
    bool gone = false;
    // The process may take a moment to disappear, so its state is polled for up to about 2 seconds
    // (200 times 10 ms). A zombie counts as gone: it has ended and is just not reaped yet.
    for (int i = 0; i < 200 && !gone; ++i) {
        char state = process_state(grandchild);
        gone = state == '\0' || state == 'Z';
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "sleep " << grandchild << " outlived its writer";
}

// A daemon started through the runner becomes the kernel's receiver and says
// READY=1 on the runner's socket; the session leaves the kernel clean.
TEST(KernelSession, DaemonRunsAndKernelIsLeftClean)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    // Registered before the daemon starts, so an ASSERT that leaves the test early still has the
    // rule deleted by the session's destructor.
    kernel.delete_rule_at_end(dir.path());

    daemon_process daemon;
    ASSERT_TRUE(daemon.start({dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    audit_status status{};
    ASSERT_EQ(query_audit_status(status), 0);
    EXPECT_EQ(status.enabled, 1u);
    EXPECT_EQ(status.pid, static_cast<std::uint32_t>(daemon.pid()));
    EXPECT_EQ(rules_for_directory(dir.path()).size(), rules_per_directory());
    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << daemon.stderr_text();
}

// What a killed daemon leaves (auditing on with a dead receiver, its rule in
// the kernel) is what start_clean() exists for.
TEST(KernelSession, StartCleanAfterAKilledDaemon)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());

    daemon_process daemon;
    ASSERT_TRUE(daemon.start({dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    // SIGKILL cannot be caught, so the daemon gets no chance to undo its settings.
    exit_result end = daemon.stop(SIGKILL);
    EXPECT_EQ(end.signal, SIGKILL) << end.describe();
    audit_status left{};
    ASSERT_EQ(query_audit_status(left), 0);
    // These make sure there really is something to clean; on an already clean kernel the checks
    // after start_clean() would prove nothing.
    ASSERT_EQ(left.enabled, 1u);
    ASSERT_EQ(rules_for_directory(dir.path()).size(), rules_per_directory());

    EXPECT_EQ(start_clean(), "");
    audit_status clean{};
    ASSERT_EQ(query_audit_status(clean), 0);
    EXPECT_EQ(clean.enabled, 0u);
    EXPECT_EQ(clean.pid, 0u);
    EXPECT_TRUE(rules_for_directory(dir.path()).empty());
}
