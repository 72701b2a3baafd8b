// The daemon against the real kernel, seen by independent clients: the rule
// as auditctl lists it, the status as an AUDIT_GET of the test's own sees it,
// readiness after enabling, the stop on SIGTERM/SIGINT, and two daemons.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "daemon_process.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;

namespace {

// auditctl's names for the calls the rule may select, by this platform's
// numbers, openat2 included (every kernel these tests run on has it).
std::set<std::string> native_call_names()
{
    std::set<std::string> names = {"openat", "openat2"};
#ifdef __NR_open
    names.insert("open");
#endif
#ifdef __NR_creat
    names.insert("creat");
#endif
#ifdef __NR_truncate
    names.insert("truncate");
#endif
#ifdef __NR_ftruncate
    names.insert("ftruncate");
#endif
#ifdef __NR_truncate64
    names.insert("truncate64");
#endif
#ifdef __NR_ftruncate64
    names.insert("ftruncate64");
#endif
    return names;
}

// The rules expected for one directory, by the -F arch= field auditctl shows
// ("" for a rule without one) and the calls it lists for each: on an x86_64
// kernel one for each of its ABIs, elsewhere the plain rule of the
// daemon's own calls.
std::map<std::string, std::set<std::string>> expected_rules()
{
#if defined(__x86_64__)
    return {{"arch=b64", native_call_names()},
            {"arch=b32", {"open", "creat", "truncate", "ftruncate", "truncate64", "ftruncate64",
                          "openat", "openat2"}}};
#else
    return {{"", native_call_names()}};
#endif
}

struct parsed_rule {
    std::string list_action;           // "always,exit"
    std::set<std::string> calls;       // from every -S
    std::vector<std::string> fields;   // every -F, as "name=value"
    std::vector<std::string> other;    // anything else
};

parsed_rule parse_rule(const std::string& line)
{
    parsed_rule rule;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        std::string value;
        if (word == "-a" && words >> value) {
            rule.list_action = value;
        } else if (word == "-S" && words >> value) {
            std::istringstream names(value);
            for (std::string name; std::getline(names, name, ',');)
                rule.calls.insert(name);
        } else if (word == "-F" && words >> value) {
            rule.fields.push_back(value);
        } else {
            rule.other.push_back(word);
        }
    }
    return rule;
}

std::string process_wait_channel(pid_t pid)
{
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string text;
    std::getline(wchan, text);
    return text;
}

// Where the process comes to rest after announcing readiness: the epoll wait,
// not a busy loop or another call. The last channel seen.
std::string settled_wait_channel(pid_t pid)
{
    auto deadline = std::chrono::steady_clock::now() + scaled_timeout(std::chrono::seconds(10));
    std::string channel;
    do {
        channel = process_wait_channel(pid);
        if (channel.find("epoll") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return channel;
}

}  // namespace

// An exit rule for the resolved directory per ABI the kernel runs, each
// naming its ABI, with write permission, exactly that ABI's calls, the
// daemon's key, and nothing else. The rules a release before the key left
// (a clean stop leaves the rules in, as a kill does) are gone once it is
// ready: lying before the new ones, they would match first.
TEST(KernelLink, RuleAsAuditctlListsIt)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    const std::string watched = dir / "watched";
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    ASSERT_EQ(symlink("watched", (dir / "alias").c_str()), 0);
    kernel.delete_rule_at_end(watched);
    ASSERT_EQ(install_unkeyed_rules(watched), 0);
    ASSERT_EQ(rules_for_directory(watched).size(), rules_per_directory());

    daemon_process daemon;
    ASSERT_TRUE(daemon.start({dir / "alias"})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

    std::vector<std::string> rules = rules_for_directory(watched);
    const auto expected = expected_rules();
    ASSERT_EQ(rules.size(), expected.size());
    EXPECT_TRUE(rules_for_directory(dir / "alias").empty());
    std::set<std::string> archs_seen;
    for (const std::string& line : rules) {
        parsed_rule rule = parse_rule(line);
        std::vector<std::string> fields = {"dir=" + watched, "perm=w", "key=quillward"};
        std::string arch;
        if (!rule.fields.empty() && rule.fields[0].rfind("arch=", 0) == 0) {
            arch = rule.fields[0];
            fields.insert(fields.begin(), arch);
        }
        archs_seen.insert(arch);
        ASSERT_EQ(expected.count(arch), 1u) << line;
        EXPECT_EQ(rule.list_action, "always,exit") << line;
        EXPECT_EQ(rule.calls, expected.at(arch)) << line;
        EXPECT_EQ(rule.fields, fields) << line;
        EXPECT_TRUE(rule.other.empty()) << line;
    }
    EXPECT_EQ(archs_seen.size(), expected.size());

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    // The rules stay installed after the daemon stops.
    EXPECT_EQ(rules_for_directory(watched).size(), expected.size());
}

// While it runs the kernel names it as the receiver with auditing on; it says
// READY=1 only once that holds; it waits in epoll; each termination signal
// gives auditing back and exit 0.
TEST(KernelLink, StatusWhileRunningAndAfterEachTerminationSignal)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());

    for (int stop_signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(stop_signal));
        daemon_process daemon;
        std::mutex snapshot_mutex;
        audit_status at_ready{};
        int at_ready_result = -1;
        daemon.on_notification([&](const notification& note) {
            if (note.text.find("READY=1") == std::string::npos)
                return;
            std::lock_guard<std::mutex> hold(snapshot_mutex);
            at_ready_result = query_audit_status(at_ready);
        });
        ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
        ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
        {
            std::lock_guard<std::mutex> hold(snapshot_mutex);
            ASSERT_EQ(at_ready_result, 0);
            EXPECT_EQ(at_ready.enabled, 1u);
            EXPECT_EQ(at_ready.pid, static_cast<std::uint32_t>(daemon.pid()));
        }
        std::vector<notification> notes = daemon.notifications();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].text, "READY=1");
        EXPECT_EQ(notes[0].sender, daemon.pid());

        audit_status running{};
        ASSERT_EQ(query_audit_status(running), 0);
        EXPECT_EQ(running.enabled, 1u);
        EXPECT_EQ(running.pid, static_cast<std::uint32_t>(daemon.pid()));
        EXPECT_EQ(running.rate_limit, 0u);
        std::string channel = settled_wait_channel(daemon.pid());
        EXPECT_NE(channel.find("epoll"), std::string::npos) << "waiting in " << channel;

        exit_result end = daemon.stop(stop_signal);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << daemon.stderr_text();
        EXPECT_EQ(daemon.stderr_text(), "");
        audit_status after{};
        ASSERT_EQ(query_audit_status(after), 0);
        EXPECT_EQ(after.enabled, 0u);
        EXPECT_EQ(after.pid, 0u);
    }
}

// Readiness held back: while the daemon sits in its READY=1 send, the rule is
// in and auditing is already on with its pid; nothing was announced before.
TEST(KernelLink, ReadyIsSentOnlyOnceAuditingIsOn)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());

    daemon_process daemon;
    ASSERT_TRUE(daemon.hold_readiness());
    ASSERT_TRUE(daemon.start({dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_blocked_notifying()) << daemon.stderr_text();
    audit_status status{};
    ASSERT_EQ(query_audit_status(status), 0);
    EXPECT_EQ(status.enabled, 1u);
    EXPECT_EQ(status.pid, static_cast<std::uint32_t>(daemon.pid()));
    EXPECT_EQ(rules_for_directory(dir.path()).size(), rules_per_directory());
    EXPECT_TRUE(daemon.notifications().empty());

    daemon.release_readiness();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << daemon.stderr_text();
}

// The rule from an earlier run is still in the kernel: the second start takes
// the kernel's EEXIST as success.
TEST(KernelLink, SecondStartOnAnInstalledRule)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        daemon_process daemon;
        ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
        ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
        audit_status status{};
        ASSERT_EQ(query_audit_status(status), 0);
        EXPECT_EQ(status.pid, static_cast<std::uint32_t>(daemon.pid()));
        EXPECT_EQ(rules_for_directory(dir.path()).size(), rules_per_directory());
        exit_result end = daemon.stop(SIGTERM);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << daemon.stderr_text();
        EXPECT_EQ(daemon.stderr_text(), "");
    }
}

// The kernel keeps its one receiver: the second daemon stops with the
// kernel's reason, the first goes on watching and stops cleanly later.
TEST(KernelLink, SecondDaemonWhileTheFirstRuns)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());

    daemon_process first;
    ASSERT_TRUE(first.start({"--debug", dir.path()})) << first.problem();
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();

    for (bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "second in debug mode" : "second logging to the system log");
        std::vector<std::string> args = {dir.path()};
        if (debug)
            args.insert(args.begin(), "--debug");
        finished_run second = run_to_exit(args);
        ASSERT_EQ(second.problem, "");
        EXPECT_TRUE(second.exit.exited && second.exit.code == 1) << second.exit.describe();
        if (debug) {
            EXPECT_EQ(second.out, "watching " + dir.path() + "\n");
            EXPECT_EQ(second.err, "quillward: AUDIT_SET: File exists\n");
        } else {
            EXPECT_EQ(second.err, "");
            ASSERT_EQ(second.log.size(), 1u);
            EXPECT_EQ(second.log[0].message, "AUDIT_SET: File exists");
            EXPECT_EQ(second.log[0].severity, 3);
        }

        audit_status status{};
        ASSERT_EQ(query_audit_status(status), 0);
        EXPECT_EQ(status.enabled, 1u);
        EXPECT_EQ(status.pid, static_cast<std::uint32_t>(first.pid()));
        EXPECT_TRUE(first.alive());
    }

    exit_result end = first.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << first.stderr_text();
    EXPECT_EQ(first.stderr_text(), "");
    EXPECT_EQ(rules_for_directory(dir.path()).size(), rules_per_directory());
}

// The loop cannot register the audit socket: a warning on standard error, no
// readiness, and the orderly stop that gives auditing back; exit 1, since the
// daemon did not do its job.
TEST(KernelLink, EpollRegistrationFailureStopsInOrder)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());

    for (bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "debug" : "system log mode");
        daemon_process daemon;
        std::vector<std::string> args = {dir.path()};
        if (debug)
            args.insert(args.begin(), "--debug");
        ASSERT_TRUE(daemon.start(args, {std::string("LD_PRELOAD=") + FAIL_EPOLL_CTL_LIBRARY}))
            << daemon.problem();
        exit_result end = daemon.wait_exit();
        EXPECT_TRUE(end.exited && end.code == 1) << end.describe() << daemon.stderr_text();
        EXPECT_EQ(daemon.stderr_text(), "quillward: epoll_ctl: Cannot allocate memory\n");
        EXPECT_TRUE(daemon.notifications().empty());
        EXPECT_EQ(rules_for_directory(dir.path()).size(), rules_per_directory());
        audit_status status{};
        ASSERT_EQ(query_audit_status(status), 0);
        EXPECT_EQ(status.enabled, 0u);
        EXPECT_EQ(status.pid, 0u);
    }
}
