// Complaints name the file really written: its absolute path without '.' or
// '..' components or doubled slashes, whether the writer named it absolutely,
// relative to its working directory (outside or inside the watched tree), or
// relative to a directory descriptor (cp, tar -C, openat), once each; and
// with a create delay, a file replaced by another of the same name before
// its check is not taken for the one created.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "watched_session.h"

namespace analysis_test {
namespace {

// Without a delay, and with one: the delayed check must find the same path.
class real_paths : public session, public ::testing::WithParamInterface<bool> {};

void make_file(const std::string& path)
{
    std::ofstream(path) << "data\n";
}

TEST_P(real_paths, complaints_name_the_real_path_once)
{
    const bool delayed = GetParam();
    quillward_test::scratch_directory outside;  // the writers' working directory
    ASSERT_TRUE(outside.ok());
    for (const char* dir : {"sub", "other"})
        ASSERT_EQ(mkdir((tree / dir).c_str(), 0755), 0);
    make_file(tree / "sub/exists");
    make_file(tree / "other/inside");
    make_file(outside / "data");
    ASSERT_EQ(mkdir((outside / "srcdir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside / "srcdir/inner").c_str(), 0755), 0);
    make_file(outside / "srcdir/a");
    make_file(outside / "srcdir/inner/b");
    ASSERT_EQ(mkdir((outside / "archived").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside / "archived/td").c_str(), 0755), 0);
    make_file(outside / "archived/t1");
    make_file(outside / "archived/td/t2");
    shell("tar cf " + shell_quoted(outside / "a.tar") + " -C " + shell_quoted(outside / "archived") +
          " t1 td");

    std::vector<std::string> options;
    if (delayed)
        options = {"--create-delay", "1"};
    start(channel::standard_error, options);

    const std::string from_outside = "cd " + shell_quoted(outside.path()) + " && ";
    const std::string writer = QW_WRITER;
    shell(from_outside + "cp data " + shell_quoted(tree / "sub/"));
    shell(from_outside + "cp -a srcdir " + shell_quoted(tree.path() + "/"));
    shell(from_outside + "tar xf a.tar -C " + shell_quoted(tree / "sub"));
    shell("cd / && " + writer + " openat " + shell_quoted(tree / "sub") + " fresh");
    shell("cd / && " + writer + " openat-existing " + shell_quoted(tree / "sub") + " exists");
    shell(from_outside + "echo x > " + shell_quoted(tree.path() + "/./dot"));
    shell(from_outside + "echo x > " + shell_quoted(tree.path() + "/sub/../up"));
    shell(from_outside + "echo x > " + shell_quoted(tree.path() + "//dbl"));
    shell("cd " + shell_quoted(tree / "other") + " && cp inside " + shell_quoted(tree / "sub/"));
    // Created, renamed away, and replaced (safely) under the same name before
    // a delayed check: that check finds another file there.
    shell(from_outside + "echo 1 > " + shell_quoted(tree / "swap") + " && mv " +
          shell_quoted(tree / "swap") + " " + shell_quoted(tree / "swapped") + " && echo 2 > " +
          shell_quoted(tree / "swap.tmp") + " && mv " + shell_quoted(tree / "swap.tmp") + " " +
          shell_quoted(tree / "swap"));

    std::vector<std::string> expected = {
        complaint("cp", tree / "sub/data", true),
        complaint("cp", tree / "srcdir/a", true),
        complaint("cp", tree / "srcdir/inner/b", true),
        complaint("tar", tree / "sub/t1", true),
        complaint("tar", tree / "sub/td/t2", true),
        complaint("qw-writer", tree / "sub/fresh", true),
        complaint("qw-writer", tree / "sub/exists", false),
        complaint("sh", tree / "dot", true),
        complaint("sh", tree / "up", true),
        complaint("sh", tree / "dbl", true),
        complaint("cp", tree / "sub/inside", true),
    };
    if (!delayed)
        expected.push_back(complaint("sh", tree / "swap", true));
    sentinel();
    expected.push_back(sentinels.back());
    std::vector<std::string> got = complaints();
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << daemon.stderr_text();
    stop();
}

INSTANTIATE_TEST_SUITE_P(delays, real_paths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return param_info.param ? std::string("with_create_delay")
                                               : std::string("judged_at_once");
                         });

}  // namespace
}  // namespace analysis_test
