// One user's flood of writes that no search can place must blind the daemon
// neither to another user's writes nor to its own. A watched tree open to
// everyone (mode 1777) holds more directories than one search opens and a
// root-owned app/; an unprivileged user (nobody) creates a file through a
// descriptor of a fresh directory of its own, deeper than any search goes,
// every few milliseconds: each record needs a search, and the first of each
// second spends its whole budget. Root meanwhile rewrites app/app.conf
// through a descriptor of app/ from the working directory "/": its search
// has a budget of its own and finds the file by its real path. The flooder's
// own writes, matched by the daemon's rule below the watched directory, are
// reported as the records give them, marked not verified: never passed over
// (nor placed by a working directory they are not relative to).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fault_support.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;
using namespace quillward_fault;

namespace {

// Directories below the tree: a search opens at most 4096 in all, breadth
// first, so 64 of 64 make every search that does not find its target end at
// that bound; app/ is among the first the search opens.
constexpr int FANOUT = 64;
// Deeper than the search goes (16 levels below the root).
constexpr int FLOOD_DEPTH = 18;
constexpr auto FLOOD_INTERVAL = std::chrono::milliseconds(5);

bool become(uid_t uid, gid_t gid)
{
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && getuid() == uid;
}

// The flooder, as `uid`, until killed: below `deep` (its own), a fresh
// directory per write, the file created through its descriptor and removed
// again, from the working directory "/". The directories stay, so that no
// inode comes back with an identity already searched for.
pid_t start_flood(const std::string& deep, uid_t uid, gid_t gid)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_NAME, "flooder");
    if (!become(uid, gid) || chdir("/") != 0)
        _exit(2);
    std::string path = deep;
    for (int level = 0; level < FLOOD_DEPTH; ++level) {
        path += "/d";
        if (mkdir(path.c_str(), 0755) != 0)
            _exit(3);
    }
    for (long i = 0;; ++i) {
        std::string fresh = path + "/u" + std::to_string(i);
        if (mkdir(fresh.c_str(), 0755) != 0)
            _exit(4);
        int dir = open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int fd = dir < 0 ? -1 : openat(dir, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            _exit(5);
        close(fd);
        unlinkat(dir, "f", 0);
        close(dir);
        std::this_thread::sleep_for(FLOOD_INTERVAL);
    }
}

}  // namespace

TEST(SearchFlood, OneUsersFloodLeavesAnothersWriteFound)
{
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user nobody on this machine";
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory tree;
    ASSERT_TRUE(tree.ok());
    kernel.delete_rule_at_end(tree.path());
    ASSERT_EQ(chmod(tree.path().c_str(), 01777), 0);
    for (int i = 0; i < FANOUT; ++i) {
        std::string top = tree / ("d" + std::to_string(i));
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        for (int j = 0; j < FANOUT; ++j)
            ASSERT_EQ(mkdir((top + "/" + std::to_string(j)).c_str(), 0755), 0);
    }
    const std::string app = tree / "app";
    ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
    ASSERT_EQ(run_shell("printf 'old\\n' > " + app + "/app.conf").code, 0);
    const std::string deep = tree / "deep";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(chown(deep.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    auto began = std::chrono::steady_clock::now();  // with the audit lock held
    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", tree.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

    // Forked after the daemon is ready, so audited.
    pid_t flooder = start_flood(deep, nobody->pw_uid, nobody->pw_gid);
    ASSERT_GT(flooder, 0);
    // Long enough for the flood to have spent its budget of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    exit_result rewrote = run_in_child([&] {
        prctl(PR_SET_NAME, "app-writer");
        int dir = open(app.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || chdir("/") != 0)
            return 2;
        int fd = openat(dir, "app.conf", O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return 3;
        bool wrote = write(fd, "new\n", 4) == 4;
        close(fd);
        return wrote ? 0 : 4;
    });
    EXPECT_TRUE(rewrote.exited && rewrote.code == 0) << rewrote.describe();
    auto written = std::chrono::steady_clock::now();
    const std::string rewritten = complaint("app-writer", app + "/app.conf", false);
    bool reported = wait_for_complaint(daemon, channel::standard_error, rewritten);
    double waited_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written).count();
    kill(flooder, SIGKILL);
    int status = 0;
    waitpid(flooder, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the flooder stopped by itself: " << status;
    EXPECT_TRUE(reported) << daemon.stderr_text();
    // Every one of the flooder's writes has the same name and working
    // directory: one complaint, while the memory of recent paths holds it.
    const std::string flood = complaint("flooder", "f", true) +
                              " (name not verified; working directory '/')";
    EXPECT_TRUE(wait_for_complaint(daemon, channel::standard_error, flood))
        << daemon.stderr_text();

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    std::vector<std::string> received = complaints(daemon, channel::standard_error);
    EXPECT_EQ(received, (std::vector<std::string>{flood, rewritten}))
        << "in the order of the records";
    std::printf("[figures] root's write under the flood reported %.1f ms after it; the test "
                "took %.2f s with the audit lock held\n",
                waited_ms,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}
