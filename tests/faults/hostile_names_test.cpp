// Names chosen by whoever writes: file and process names holding newlines,
// control bytes, quotes, backslashes, invalid UTF-8, and the longest path the
// kernel takes. Each must come out as one line with the escapes, on both
// channels, and the daemon must go on afterwards. An unprivileged user (uid
// nobody) gets the same treatment.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fault_support.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;
using namespace quillward_fault;

namespace {

// One hostile write: the process names itself `comm`, then creates `name`
// in the directory. Every name ends in ".txt" so that none looks temporary.
struct hostile_case {
    std::string comm;
    std::string name;
};

std::vector<hostile_case> hostile_cases()
{
    return {
        {"newline", "two\nlines.txt"},
        {"forged", "x.txt' created without using temporary file\nroot: 'y.txt"},
        {"controls", "ctl\x01\x02\x1b[31m\r\t.txt"},
        {"delete", "del\x7f.txt"},
        {"quotes", "it's \"quoted\".txt"},
        {"backslash", "back\\slash \\x41.txt"},
        {"utf8", "caf\xc3\xa9 \xe6\x97\xa5.txt"},
        {"badutf8", "bad\xff\xfe\xc3\x28\xed\xa0\x80.txt"},
        {"spaces", "  lead and trail  .txt"},
        {"a\nb: 'c' created", "comm-newline.txt"},
        {"\x1b[2J\x07\x01\x7f", "comm-controls.txt"},
        {"q'\"\\x5c", "comm-quotes.txt"},
        {"\xff\xfe\xc3(bad", "comm-badutf8.txt"},
        {"overlong\nname-cut-here", "comm-overlong.txt"},
    };
}

// Forks now; the child (with `identity` applied first, e.g. dropping to
// nobody) renames itself and creates each file with a byte in it.
bool write_hostile(const std::vector<hostile_case>& cases, const std::string& dir,
                   const std::function<bool()>& identity = [] { return true; })
{
    exit_result end = run_in_child([&] {
        if (!identity())
            return 2;
        for (const hostile_case& c : cases) {
            prctl(PR_SET_NAME, c.comm.c_str());
            std::string path = dir + "/" + c.name;
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                return 3;
            bool ok = write(fd, "x", 1) == 1;
            close(fd);
            if (!ok)
                return 4;
        }
        return 0;
    });
    return end.exited && end.code == 0;
}

// Creates directories below `base` so that base + "/" + the returned
// relative name is exactly `length` bytes long, with components of at most
// 255 bytes (the kernel's NAME_MAX); the last component is `file_name`
// padded in front with 'f'.
std::string make_long_path(const std::string& base, std::size_t length, const std::string& file_name)
{
    std::size_t remaining = length - base.size();  // slashes included
    std::size_t last = std::min<std::size_t>(NAME_MAX, remaining - 1);
    std::size_t dirs = remaining - 1 - last;       // bytes of the "/component" parts
    std::size_t count = (dirs + NAME_MAX) / (NAME_MAX + 1);
    std::string path = base;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = dirs / count + (i < dirs % count ? 1 : 0);
        path += "/" + std::string(size - 1, 'd');
        if (mkdir(path.c_str(), 0755) < 0 && errno != EEXIST)
            return {};
    }
    path += "/" + std::string(last - file_name.size(), 'f') + file_name;
    return path.substr(base.size() + 1);
}

// The kernel keeps the first 15 bytes of a process name.
std::string kernel_comm(const std::string& comm)
{
    return comm.substr(0, 15);
}

struct nobody_identity {
    uid_t uid = 0;
    gid_t gid = 0;
    bool found = false;
};

nobody_identity find_nobody()
{
    nobody_identity who;
    if (passwd* entry = getpwnam("nobody")) {
        who.uid = entry->pw_uid;
        who.gid = entry->pw_gid;
        who.found = true;
    }
    return who;
}

}  // namespace

class HostileNames : public ::testing::TestWithParam<channel> {};

TEST_P(HostileNames, EachReportedOnOneEscapedLine)
{
    channel out = GetParam();
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());

    // The longest name open() accepts: PATH_MAX bytes with the terminating
    // zero. One byte more is refused, so no longer path can ever be reported.
    std::vector<hostile_case> cases = hostile_cases();
    std::string longest = make_long_path(dir.path(), PATH_MAX - 1, "\nlongest.txt");
    ASSERT_FALSE(longest.empty());
    ASSERT_EQ((dir / longest).size(), static_cast<std::size_t>(PATH_MAX - 1));
    std::string too_long = dir.path() + "//" + longest;
    EXPECT_LT(open(too_long.c_str(), O_WRONLY | O_CREAT, 0644), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    cases.push_back({"longest", longest});

    daemon_process daemon;
    std::vector<std::string> args = channel_arguments(out);
    args.push_back(dir.path());
    ASSERT_TRUE(daemon.start(args)) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

    ASSERT_TRUE(write_hostile(cases, dir.path()));
    for (const hostile_case& c : cases)
        EXPECT_TRUE(wait_for_complaint(daemon, out, complaint(escaped(kernel_comm(c.comm)), escaped(dir / c.name), true)))
            << "for " << escaped(c.name) << " by " << escaped(c.comm) << "\n"
            << daemon.stderr_text();

    // It goes on: a plain write afterwards is reported too.
    std::string sentinel = dir / "sentinel.txt";
    ASSERT_TRUE(write_file_as("sentinel", sentinel));
    EXPECT_TRUE(wait_for_complaint(daemon, out, complaint("sentinel", sentinel, true)))
        << daemon.stderr_text();

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    daemon.syslog().settle();
    std::vector<std::string> received = complaints(daemon, out);
    EXPECT_EQ(received.size(), cases.size() + 1);
    for (const std::string& line : received)
        EXPECT_TRUE(well_formed_complaint(line)) << line;
    if (out == channel::standard_error) {
        EXPECT_EQ(stray_stderr_lines(daemon.stderr_text()), std::vector<std::string>{});
    }
    std::printf("[figures] hostile names (%s): %zu cases, longest path %zu bytes, %zu complaints, "
                "each one well-formed line\n",
                channel_name(out), cases.size(), (dir / longest).size(), received.size());
}

INSTANTIATE_TEST_SUITE_P(Channels, HostileNames,
                         ::testing::Values(channel::standard_error, channel::system_log),
                         channel_test_name);

// Any local user who may write below a watched directory chooses both names.
TEST(UnprivilegedUser, HostileNamesAreEscaped)
{
    nobody_identity nobody = find_nobody();
    ASSERT_TRUE(nobody.found) << "no user nobody on this machine";
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    // /tmp is traversable; the scratch directory is made so, and a drop
    // directory below it belongs to nobody.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string drop = dir / "drop";
    ASSERT_EQ(mkdir(drop.c_str(), 0755), 0);
    ASSERT_EQ(chown(drop.c_str(), nobody.uid, nobody.gid), 0);

    daemon_process daemon;
    ASSERT_TRUE(daemon.start({dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

    std::vector<hostile_case> cases = hostile_cases();
    ASSERT_TRUE(write_hostile(cases, drop, [&] {
        return setgroups(0, nullptr) == 0 && setgid(nobody.gid) == 0 && setuid(nobody.uid) == 0 &&
               getuid() == nobody.uid && geteuid() == nobody.uid;
    })) << "the writer could not become nobody or write in " << drop;
    struct stat owner{};
    ASSERT_EQ(stat((drop + "/" + cases[0].name).c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, nobody.uid);

    for (const hostile_case& c : cases)
        EXPECT_TRUE(wait_for_complaint(daemon, channel::system_log, complaint(escaped(kernel_comm(c.comm)), escaped(drop + "/" + c.name), true)))
            << "for " << escaped(c.name) << " by " << escaped(c.comm);
    std::string sentinel = dir / "sentinel.txt";
    ASSERT_TRUE(write_file_as("sentinel", sentinel));
    EXPECT_TRUE(wait_for_complaint(daemon, channel::system_log, complaint("sentinel", sentinel, true)));

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    daemon.syslog().settle();
    std::vector<std::string> received = complaints(daemon, channel::system_log);
    EXPECT_EQ(received.size(), cases.size() + 1);
    for (const std::string& line : received)
        EXPECT_TRUE(well_formed_complaint(line)) << line;
    std::printf("[figures] uid %u (nobody): %zu hostile writes, %zu complaints, each one "
                "well-formed line\n",
                nobody.uid, cases.size(), received.size());
}
