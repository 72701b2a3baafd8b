// Writes that draw no complaint: temporary names, ignored processes and file
// names, failed calls, unnamed (O_TMPFILE) files. Each case ends with a
// sentinel write whose complaint shows that everything before it was judged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "child_process.h"
#include "watched_session.h"

namespace analysis_test {
namespace {

using dropped_writes = session;

// The four temporary names are written first, so the exact list at the end shows that none of them
// drew a complaint.
TEST_F(dropped_writes, temporary_names)
{
    start(channel::standard_error);
    for (const char* name : {"a.tmp", "a.temp", "a.tmp.1", "settings.json.Ab12Cd"})
        shell("echo x > " + shell_quoted(tree / name));
    // Differs from the first name only in case and is reported: the suffix is matched
    // case-sensitively.
    shell("echo x > " + shell_quoted(tree / "a.TMP"));
    ASSERT_TRUE(wait_for_complaint(complaint("sh", tree / "a.TMP", true))) << daemon.stderr_text();
    sentinel();
    EXPECT_EQ(complaints(), (std::vector<std::string>{complaint("sh", tree / "a.TMP", true), sentinels[0]}));
    // The list above would look the same had the writes gone unnoticed; these lines show that each
    // was seen and dropped for its name.
    for (const char* name : {"a.tmp", "a.temp", "a.tmp.1", "settings.json.Ab12Cd"})
        EXPECT_NE(daemon.stdout_text().find("ignoring temp file " + (tree / name) + "\n"), std::string::npos)
            << name << "\nstdout:\n" << daemon.stdout_text();
    stop();
}

// Only the file's own name can look temporary: a file without a dot of its
// own below a directory whose name has one is reported.
TEST_F(dropped_writes, temporary_names_by_the_last_component_only)
{
    // Parents stand before their children, as mkdir makes one level only, and all exist before the
    // daemon starts.
    for (const char* dir : {".git", ".git/logs", "sudoers.d", ".config", ".config/App", "conf.d"})
        ASSERT_EQ(mkdir((tree / dir).c_str(), 0755), 0) << dir;
    start(channel::standard_error);
    // Searched over the whole path, the last dot of conf.d/Main would be followed by "d/Main", six
    // characters just like the "Ab12Cd" of a temporary name; only cutting at the last slash first
    // tells them apart.
    const char* const reported[] = {".git/COMMIT_EDITMSG", ".git/logs/HEAD", "sudoers.d/Admins",
                                    ".config/App/State", "conf.d/Main"};
    for (const char* name : reported)
        shell("echo x > " + shell_quoted(tree / name));
    // The counterpart below the same directories: here the last component itself has the temporary
    // ending, so these are dropped.
    for (const char* name : {"conf.d/Main.tmp", ".git/index.Ab12Cd"})
        shell("echo x > " + shell_quoted(tree / name));
    sentinel();
    std::vector<std::string> expected;
    // Complaints are compared in the order of the writes, with the sentinel's last.
    for (const char* name : reported)
        expected.push_back(complaint("sh", tree / name, true));
    expected.push_back(sentinels[0]);
    EXPECT_EQ(complaints(), expected) << daemon.stdout_text();
    for (const char* name : {"conf.d/Main.tmp", ".git/index.Ab12Cd"})
        EXPECT_NE(daemon.stdout_text().find("ignoring temp file " + (tree / name) + "\n"), std::string::npos)
            << name << "\nstdout:\n" << daemon.stdout_text();
    stop();
}

// One process name and one file name are ignored, and the writes around them differ from each in a
// single respect.
TEST_F(dropped_writes, ignored_process_and_file_name)
{
    ASSERT_EQ(mkdir((tree / "sub").c_str(), 0755), 0);
    // Written before the start, so that only the copy made from it can draw a complaint.
    std::ofstream(tree / "source") << "data\n";
    start(channel::system_log, {"-i", "touch", "-f", "skipped"});

    // The file name is not an ignored one, so only the process name can drop this write.
    shell("touch " + shell_quoted(tree / "by_touch"));
    shell("echo x > " + shell_quoted(tree / "skipped"));
    // The option gives a bare name, which applies in a subdirectory as well as at the top of the
    // tree.
    shell("echo x > " + shell_quoted(tree / "sub/skipped"));
    // Nothing else is dropped: another name, another process.
    shell("echo x > " + shell_quoted(tree / "skipped2"));
    // With skipped2 this shows that the whole name has to match: one adds a character at the end,
    // the other at the start.
    shell("echo x > " + shell_quoted(tree / "xskipped"));
    shell("cp " + shell_quoted(tree / "source") + " " + shell_quoted(tree / "by_cp"));
    sentinel();
    EXPECT_EQ(complaints(), (std::vector<std::string>{complaint("sh", tree / "skipped2", true),
                                                      complaint("sh", tree / "xskipped", true),
                                                      complaint("cp", tree / "by_cp", true), sentinels[0]}));
    stop();
}

// Three ways of writing that leave no half-written file under a final name; the sentinel has to be
// the only complaint after all of them.
TEST_F(dropped_writes, failed_exclusive_create_and_unnamed_file)
{
    // Has to exist beforehand, or the exclusive create below would succeed.
    std::ofstream(tree / "lockfile") << "held\n";
    start(channel::standard_error);

    // Built before forking: the children only make system calls.
    const std::string lock_path = tree / "lockfile";
    quillward_test::exit_result exclusive = quillward_test::run_in_child([&] {
        int fd = open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        // Only the expected refusal gives 0; an open that succeeds or fails for another reason
        // fails the test, since it would not be the case meant here.
        return fd < 0 && errno == EEXIST ? 0 : 1;
    });
    EXPECT_TRUE(exclusive.exited && exclusive.code == 0) << "exclusive create: " << exclusive.describe();

    const std::string dir = tree.path();
    const std::string linked = tree / "linked";
    // Each step has its own exit code, so the failure text tells whether the open (2), the write
    // (3) or the link (4) went wrong.
    quillward_test::exit_result unnamed = quillward_test::run_in_child([&] {
        int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0644);
        if (fd < 0)
            return 2;
        if (write(fd, "complete\n", 9) != 9)
            return 3;
        // The prefix takes 14 characters, a descriptor at most 10 digits and the terminator one:
        // 25 of the 64.
        char proc_path[64];
        std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
        // The entry under /proc is a symbolic link; without AT_SYMLINK_FOLLOW the call would try
        // to link that entry itself and not the unnamed file.
        if (linkat(AT_FDCWD, proc_path, AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return 4;
        return 0;
    });
    EXPECT_TRUE(unnamed.exited && unnamed.code == 0) << "O_TMPFILE and linkat: " << unnamed.describe();
    struct stat status;
    // Shows that the file did get its name, so the lack of a complaint is not due to a missing
    // link.
    EXPECT_EQ(stat(linked.c_str(), &status), 0);

    // The usual safe write: a temporary name renamed into place.
    shell("echo x > " + shell_quoted(tree / "conf.tmp") + " && mv " + shell_quoted(tree / "conf.tmp") +
          " " + shell_quoted(tree / "conf"));

    sentinel();
    EXPECT_EQ(complaints(), sentinels);
    stop();
}

}  // namespace
}  // namespace analysis_test
