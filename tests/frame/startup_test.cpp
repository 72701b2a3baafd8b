// Accepted command lines started for real: the "watching" lines in operand
// order with resolved paths, readiness, and the realpath failure that comes
// after earlier rules were installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include "command_lines.h"
#include "daemon_process.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;

namespace {

// A path to `absolute` relative to the test's working directory.
std::string relative_from_here(const std::string& absolute)
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return absolute;
    std::string up;
    for (const char* p = cwd; *p != '\0'; ++p)
        if (*p == '/' && p[1] != '\0')
            up += "../";
    if (up.empty() && std::string(cwd) != "/")
        up = "../";
    return (up.empty() ? "./" : up) + absolute.substr(1);
}

struct watched_tree {
    scratch_directory root;
    std::string a, b;

    bool make()
    {
        if (!root.ok())
            return false;
        a = root / "a";
        b = root / "b";
        return mkdir(a.c_str(), 0755) == 0 && mkdir(b.c_str(), 0755) == 0 &&
               symlink("a", (root / "link").c_str()) == 0;
    }
};

struct accepted_run {
    const char* name;
    words args;          // "@a" and "@b" stand for the two directories
    words watching;      // expected resolved operands, when debug is on
};

words substitute(const words& args, const watched_tree& tree)
{
    std::map<std::string, std::string> names = {{"@a", tree.a}, {"@b", tree.b}};
    words out;
    for (const std::string& arg : args)
        out.push_back(names.count(arg) != 0 ? names[arg] : arg);
    return out;
}

}  // namespace

TEST(Startup, AcceptedCommandLinesRunAndStop)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    watched_tree tree;
    ASSERT_TRUE(tree.make());
    kernel.delete_rule_at_end(tree.a);
    kernel.delete_rule_at_end(tree.b);

    const accepted_run rows[] = {
        {"debug first", {"--debug", "@a"}, {"@a"}},
        {"debug last", {"@a", "--debug"}, {"@a"}},
        {"debug prefix, two operands", {"--deb", "@a", "@b"}, {"@a", "@b"}},
        {"operands in command-line order", {"--debug", "@b", "@a"}, {"@b", "@a"}},
        {"no debug", {"@a"}, {}},
        {"ten ignores", repeated("-i", 5) + words{"@a"} + repeated("--ignore", 5) + words{"--debug"},
         {"@a"}},
        {"fifteen ignore files, one empty",
         words{"--debug", "-f", ""} + repeated("--ignore-file", 14) + words{"@a"}, {"@a"}},
        {"create-delay prefix", {"--create", "5", "@a", "--debug"}, {"@a"}},
        {"create-delay INT_MAX", {"--create-delay=2147483647", "--debug", "@a"}, {"@a"}},
        {"create-delay given twice", {"--create-delay", "3", "--create-delay=0", "--debug", "@a"},
         {"@a"}},
    };
    for (const accepted_run& row : rows) {
        SCOPED_TRACE(row.name);
        daemon_process daemon;
        ASSERT_TRUE(daemon.start(substitute(row.args, tree))) << daemon.problem();
        ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
        exit_result end = daemon.stop(SIGTERM);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << daemon.stderr_text();
        std::string expected;
        for (const std::string& dir : substitute(row.watching, tree))
            expected += "watching " + dir + "\n";
        EXPECT_EQ(daemon.stdout_text(), expected);
        EXPECT_EQ(daemon.stderr_text(), "");
        ASSERT_TRUE(daemon.syslog().settle());
        EXPECT_TRUE(daemon.syslog().entries().empty()) << daemon.syslog().entries().front().raw;
    }
}

// Each operand as given (a symlink, a relative path, dot-dot), watched as its
// resolved path, each line as it happens; a path resolving to an already
// watched one is accepted too.
TEST(Startup, WatchingLinesShowResolvedPathsInOrder)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    watched_tree tree;
    ASSERT_TRUE(tree.make());
    kernel.delete_rule_at_end(tree.a);
    kernel.delete_rule_at_end(tree.b);

    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", tree.root / "link", relative_from_here(tree.b),
                              tree.b + "/../a/./"}))
        << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    // Line-buffered in debug mode: there while the daemon runs, through a pipe.
    const std::string expected =
        "watching " + tree.a + "\nwatching " + tree.b + "\nwatching " + tree.a + "\n";
    EXPECT_TRUE(daemon.wait_for_stdout(expected, std::chrono::seconds(5)));
    EXPECT_EQ(daemon.stdout_text(), expected);
    EXPECT_EQ(rules_for_directory(tree.a).size(), rules_per_directory());
    EXPECT_EQ(rules_for_directory(tree.b).size(), rules_per_directory());
    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
}

// The failure comes in operand order: the rule for the first operand is in
// the kernel already, the third operand is never reached, auditing never on.
TEST(Startup, UnresolvablePathAfterEarlierRules)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    watched_tree tree;
    ASSERT_TRUE(tree.make());
    kernel.delete_rule_at_end(tree.a);
    kernel.delete_rule_at_end(tree.b);

    for (bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "debug" : "system log");
        delete_daemon_rule(tree.a);  // each round installs it afresh
        ASSERT_TRUE(rules_for_directory(tree.a).empty());
        words args = {tree.a, tree.root / "missing", tree.b};
        if (debug)
            args.insert(args.begin(), "--debug");
        finished_run run = run_to_exit(args);
        ASSERT_EQ(run.problem, "");
        EXPECT_TRUE(run.exit.exited && run.exit.code == 1) << run.exit.describe();
        if (debug) {
            EXPECT_EQ(run.out, "watching " + tree.a + "\n");
            EXPECT_EQ(run.err, "quillward: realpath: No such file or directory\n");
            EXPECT_TRUE(run.log.empty());
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
            ASSERT_EQ(run.log.size(), 1u);
            EXPECT_EQ(run.log[0].message, "realpath: No such file or directory");
            EXPECT_EQ(run.log[0].severity, 3);
        }
        EXPECT_EQ(rules_for_directory(tree.a).size(), rules_per_directory());
        EXPECT_TRUE(rules_for_directory(tree.b).empty());
        audit_status status{};
        ASSERT_EQ(query_audit_status(status), 0);
        EXPECT_EQ(status.enabled, 0u);
        EXPECT_EQ(status.pid, 0u);
    }
}
