// Records of calls that wrote nothing in a watched tree: an open that the
// kernel audits by its raw flags but that writes nothing (O_PATH), made by
// an unprivileged user on a root-owned file, and the records of another
// program's audit rule outside the watched tree. Neither may draw a
// complaint, and the daemon goes on reporting real writes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_support.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;
using namespace quillward_fault;

namespace {

bool become_nobody(uid_t uid, gid_t gid)
{
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && getuid() == uid &&
           geteuid() == uid;
}

// What an unprivileged user's opens of a file it may only read did: each
// open that must succeed did, and each that needs write permission failed.
struct open_attempt {
    const char* what;
    int flags;
    bool succeeds;
};

const open_attempt unprivileged_opens[] = {
    {"O_PATH|O_WRONLY|O_TRUNC", O_PATH | O_WRONLY | O_TRUNC, true},
    {"O_PATH|O_RDWR|O_CREAT|O_TRUNC", O_PATH | O_RDWR | O_CREAT | O_TRUNC, true},
    {"O_PATH|O_WRONLY|O_APPEND", O_PATH | O_WRONLY | O_APPEND, true},
    {"O_WRONLY", O_WRONLY, false},
    {"O_RDWR|O_TRUNC", O_RDWR | O_TRUNC, false},
    {"O_RDONLY|O_TRUNC", O_RDONLY | O_TRUNC, false},
    {"access mode 3", 3, false},
};

// Runs an audit rule of someone else's while it lives: installed with
// auditctl, deleted again at the end whatever happened.
class foreign_rule {
public:
    explicit foreign_rule(const std::string& fields) : fields_(fields)
    {
        installed_ = run_shell("auditctl -a always,exit " + fields_ + " >/dev/null").code == 0;
    }
    ~foreign_rule()
    {
        if (installed_ && run_shell("auditctl -d always,exit " + fields_ + " >/dev/null").code != 0)
            ADD_FAILURE() << "could not delete the rule " << fields_;
    }
    foreign_rule(const foreign_rule&) = delete;
    foreign_rule& operator=(const foreign_rule&) = delete;
    bool installed() const { return installed_; }

private:
    std::string fields_;
    bool installed_ = false;
};

}  // namespace

// Any user who can see a watched file can open it with O_PATH and any other
// flags: the kernel's permission filter matches the raw flags, so the call
// is audited as a write, but with O_PATH the kernel ignores them and writes
// nothing. Seen as a write, any user could forge complaints for any file.
TEST(UnprivilegedUser, PathOpenOfARootFileDrawsNoComplaint)
{
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user nobody on this machine";
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string target = dir / "settings.conf";
    ASSERT_EQ(run_shell("printf 'kept\\n' > " + target + " && chmod 0644 " + target).code, 0);

    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

    // Forked after the daemon is ready, so audited.
    exit_result opened = run_in_child([&] {
        if (!become_nobody(uid, gid))
            return 2;
        int index = 10;
        for (const open_attempt& attempt : unprivileged_opens) {
            int fd = open(target.c_str(), attempt.flags, 0644);
            if ((fd >= 0) != attempt.succeeds)
                return index;
            if (fd >= 0)
                close(fd);
            ++index;
        }
        return 0;
    });
    ASSERT_TRUE(opened.exited) << opened.describe();
    ASSERT_EQ(opened.code, 0) << "2: could not become nobody; 10 + n: open n of the table did "
                                 "not do as expected";
    struct stat status{};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 5) << "the file was not changed";
    EXPECT_EQ(status.st_uid, 0u);

    // Records are handled in order: once a later write is reported, the
    // opens above have been judged.
    std::string sentinel = dir / "sentinel.txt";
    ASSERT_TRUE(write_file_as("sentinel", sentinel));
    EXPECT_TRUE(wait_for_complaint(daemon, channel::standard_error, complaint("sentinel", sentinel, true))) << daemon.stderr_text();
    // A real write to the same file is reported: it was not reported (and
    // so remembered) before.
    ASSERT_EQ(run_shell("printf 'more\\n' >> " + target).code, 0);
    EXPECT_TRUE(wait_for_complaint(daemon, channel::standard_error, complaint("sh", target, false))) << daemon.stderr_text();

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    std::vector<std::string> received = complaints(daemon, channel::standard_error);
    EXPECT_EQ(received, (std::vector<std::string>{complaint("sentinel", sentinel, true),
                                                 complaint("sh", target, false)}));
    std::printf("[figures] uid %u (nobody): %zu opens of a root-owned watched file (O_PATH with "
                "write flags, and refused writes), %zu complaints for it before a real write\n",
                uid, std::size(unprivileged_opens), received.size() - 2);
}

// The kernel sends its receiver the records of every rule. Another
// program's rule on a directory outside the watched tree makes reads and
// writes there audited; none of them is reported.
TEST(ForeignRule, ReadsAndWritesOutsideTheWatchedTreeDrawNothing)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    scratch_directory other;
    ASSERT_TRUE(dir.ok() && other.ok());
    kernel.delete_rule_at_end(dir.path());
    std::string file = other / "file";
    ASSERT_EQ(run_shell("printf 'x\\n' > " + file).code, 0);

    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    // Installed after the daemon's rules, deleted before the session ends.
    foreign_rule rule("-F arch=b64 -S openat -F dir=" + other.path() + " -F perm=rw");
    ASSERT_TRUE(rule.installed()) << "auditctl refused the rule";

    ASSERT_EQ(run_shell("cat " + file + " >/dev/null").code, 0);
    ASSERT_EQ(run_shell("printf 'y\\n' >> " + file).code, 0);
    std::string sentinel = dir / "sentinel.txt";
    ASSERT_TRUE(write_file_as("sentinel", sentinel));
    EXPECT_TRUE(wait_for_complaint(daemon, channel::standard_error, complaint("sentinel", sentinel, true))) << daemon.stderr_text();
    // The write's record did come, and was passed over.
    EXPECT_TRUE(daemon.wait_for_stdout("ignoring a write outside the watched directories: " + file +
                                       "\n"))
        << daemon.stdout_text();

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_EQ(complaints(daemon, channel::standard_error),
              std::vector<std::string>{complaint("sentinel", sentinel, true)});
    EXPECT_EQ(daemon.stdout_text().find("ignoring a write outside the watched directories: " +
                                        dir.path()),
              std::string::npos);
}
