// Files written in place below the watched directory, each reported once, with
// the writing process and the full path, in either output channel.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "scratch_directory.h"

#include "watched_session.h"

namespace analysis_test {
namespace {

class plain_writes : public session, public ::testing::WithParamInterface<channel> {};

void make_file(const std::string& path, const std::string& content)
{
    std::ofstream(path) << content;
}

TEST_P(plain_writes, reported_once_with_process_and_full_path)
{
    // Made before the daemon starts, so that only the writes below are seen.
    make_file(tree / "appended", "old\n");
    make_file(tree / "truncated", "old content\n");
    make_file(tree / "read_only_use", "data\n");
    ASSERT_EQ(mkdir((tree / "sub").c_str(), 0755), 0);
    start(GetParam());
    std::vector<std::string> expected;
    auto expect_complaint = [&](const std::string& line) {
        expected.push_back(line);
        EXPECT_TRUE(wait_for_complaint(line)) << line << "\nstderr:\n" << daemon.stderr_text();
    };

    shell("echo x > " + shell_quoted(tree / "created"));
    expect_complaint(complaint("sh", tree / "created", true));

    shell("echo y >> " + shell_quoted(tree / "appended"));
    expect_complaint(complaint("sh", tree / "appended", false));

    shell("truncate -s 3 " + shell_quoted(tree / "truncated"));
    expect_complaint(complaint("truncate", tree / "truncated", false));

    // Relative names, from within the watched directory.
    shell("cd " + shell_quoted(tree.path()) + " && echo x > relative");
    expect_complaint(complaint("sh", tree / "relative", true));
    shell("cd " + shell_quoted(tree.path()) + " && echo x > sub/inner");
    expect_complaint(complaint("sh", tree / "sub/inner", true));

    // A name that holds a newline stays on one line, escaped.
    shell("printf x > " + shell_quoted(tree / "line\nbreak"));
    expect_complaint(complaint("sh", tree / "line\\x0Abreak", true));

    // Neither a second write to a reported path nor reading gives a complaint.
    shell("echo again >> " + shell_quoted(tree / "created") + " && echo anew > " +
          shell_quoted(tree / "created"));
    shell("cd " + shell_quoted(tree.path()) + " && echo more >> relative");
    shell("cat " + shell_quoted(tree / "read_only_use") + " " + shell_quoted(tree / "appended") +
          " > /dev/null");
    shell("exec 3< " + shell_quoted(tree / "read_only_use"));

    sentinel();
    expected.push_back(sentinels.back());
    EXPECT_EQ(complaints(), expected);
    stop();
    if (where == channel::standard_error) {
        EXPECT_EQ(daemon.stderr_text().find("\nbreak'"), std::string::npos) << "a raw newline was written";
    }
}

INSTANTIATE_TEST_SUITE_P(channels, plain_writes,
                         ::testing::Values(channel::standard_error, channel::system_log),
                         quillward_test::channel_test_name);

using rewritten_by_another = session;

// A reported file rewritten by another program is named again, with that
// program; one program's repeated writes draw one complaint.
TEST_F(rewritten_by_another, program_is_named_too)
{
    make_file(tree / "source", "new hosts\n");
    start(channel::standard_error);
    const std::string target = tree / "hosts.copy";
    shell("echo first > " + shell_quoted(target));
    ASSERT_TRUE(wait_for_complaint(complaint("sh", target, true))) << daemon.stderr_text();
    shell("cp " + shell_quoted(tree / "source") + " " + shell_quoted(target));
    ASSERT_TRUE(wait_for_complaint(complaint("cp", target, false))) << daemon.stderr_text();
    // Each program again: both remembered with their executables.
    shell("echo again > " + shell_quoted(target));
    shell("cp " + shell_quoted(tree / "source") + " " + shell_quoted(target));
    sentinel();
    EXPECT_EQ(complaints(), (std::vector<std::string>{complaint("sh", target, true),
                                                      complaint("cp", target, false), sentinels[0]}));
    stop();
}

using copied_trees = session;

TEST_F(copied_trees, reported_under_their_absolute_paths)
{
    quillward_test::scratch_directory source;
    ASSERT_TRUE(source.ok());
    ASSERT_EQ(mkdir((source / "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((source / "tree/sub").c_str(), 0755), 0);
    std::ofstream(source / "tree/sub/x") << "x\n";
    std::ofstream(source / "tree/y") << "y\n";
    ASSERT_EQ(mkdir((tree / "sub").c_str(), 0755), 0);
    start(channel::standard_error);

    // cp -a names the files it makes relative to the working directory, with
    // their directory parts ("copied/sub/x").
    shell("cd " + shell_quoted(tree.path()) + " && cp -a " + shell_quoted(source / "tree") + " copied");
    shell("cd / && cp -a " + shell_quoted(source / "tree") + " " + shell_quoted(tree / "absolute"));
    shell("cd " + shell_quoted(tree.path()) + " && echo x > sub/x");
    sentinel();

    std::vector<std::string> got = complaints();
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected = {
        complaint("cp", tree / "copied/sub/x", true), complaint("cp", tree / "copied/y", true),
        complaint("cp", tree / "absolute/sub/x", true), complaint("cp", tree / "absolute/y", true),
        complaint("sh", tree / "sub/x", true), sentinels[0]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    stop();
}

}  // namespace
}  // namespace analysis_test
