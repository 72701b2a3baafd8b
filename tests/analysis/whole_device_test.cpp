// Watching a whole device: only regular files on file systems that keep
// their files across a power cut are reported. Device nodes and FIFOs are
// passed over by their records' mode, files on memory and pseudo file
// systems by their records' device (each with a debug line of its own),
// unless the watched directory lies on that same file system; a file system
// mounted below a watched directory after the daemon started, or while no
// daemon ran, is watched too.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "watched_session.h"

namespace analysis_test {
namespace {

// File systems the test mounts in a scratch directory of its own, each
// unmounted at the end, in reverse, whatever happened.
class test_mounts {
public:
    ~test_mounts()
    {
        for (auto point = points_.rbegin(); point != points_.rend(); ++point)
            if (umount(point->c_str()) != 0)
                umount2(point->c_str(), MNT_DETACH);
    }

    bool ok() const { return problem_.empty() && space_.ok(); }
    const std::string& problem() const { return problem_; }
    std::string operator/(const std::string& name) const { return space_ / name; }

    // A 16 MiB ext4 image on a loop device at `point`.
    bool ext4(const std::string& point)
    {
        const std::string image = shell_quoted(space_ / ("image-" + std::to_string(points_.size())));
        return run("truncate -s 16M " + image + " && mkfs.ext4 -q -F " + image) &&
               at(point, "mount -o loop -t ext4 " + image + " " + shell_quoted(point));
    }
    bool tmpfs(const std::string& point)
    {
        return at(point, "mount -t tmpfs -o size=4m quillward-test " + shell_quoted(point));
    }
    bool bind(const std::string& from, const std::string& point)
    {
        return at(point, "mount --bind " + shell_quoted(from) + " " + shell_quoted(point));
    }
    // The scratch directory itself as a shared mount: a mount made below it
    // later reaches the daemon's mount namespace too, as under systemd,
    // where the root is shared.
    bool shared()
    {
        return at(space_.path(), "mount --bind " + shell_quoted(space_.path()) + " " +
                                     shell_quoted(space_.path()) + " && mount --make-shared " +
                                     shell_quoted(space_.path()));
    }
    bool run(const std::string& command)
    {
        quillward_test::exit_result result = quillward_test::run_shell(command + " >/dev/null 2>&1");
        if (result.exited && result.code == 0)
            return true;
        if (problem_.empty())
            problem_ = command + ": " + result.describe();
        return false;
    }

private:
    bool at(const std::string& point, const std::string& command)
    {
        if (!run("mkdir -p " + shell_quoted(point)) || !run(command))
            return false;
        points_.push_back(point);
        return true;
    }

    quillward_test::scratch_directory space_;
    std::vector<std::string> points_;
    std::string problem_;
};

bool on_memory_file_system(const std::string& path)
{
    struct statfs status;
    return statfs(path.c_str(), &status) == 0 &&
           (status.f_type == 0x01021994 /* TMPFS_MAGIC */ || status.f_type == 0x858458f6 /* RAMFS */);
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part)
{
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos)
            found.push_back(line);
        start = end + 1;
    }
    return found;
}

// The complaints that name a path starting with one of `prefixes`: watching
// "/" reports the rest of the machine too.
std::vector<std::string> complaints_about(const std::vector<std::string>& all,
                                          const std::vector<std::string>& prefixes)
{
    std::vector<std::string> mine;
    for (const std::string& line : all)
        for (const std::string& prefix : prefixes)
            if (line.find(": '" + prefix) != std::string::npos) {
                mine.push_back(line);
                break;
            }
    std::sort(mine.begin(), mine.end());
    return mine;
}

std::string special_line(const std::string& kind, const std::string& path)
{
    return "ignoring a write to a special file (" + kind + "): " + path;
}

std::string memory_line(const std::string& type, const std::string& path)
{
    return "ignoring a write on a memory or pseudo file system (" + type + "): " + path;
}

// The watched directory's own file system, and one of each kind below it.
enum class watched_on { persistent, memory };

struct layout_case {
    const char* name;
    watched_on root;
};

void PrintTo(const layout_case& c, std::ostream* out)
{
    *out << c.name;
}

class file_systems_below : public session, public ::testing::WithParamInterface<layout_case> {};

TEST_P(file_systems_below, only_regular_files_that_a_power_cut_can_break)
{
    const layout_case& c = GetParam();
    test_mounts mounts;
    ASSERT_TRUE(mounts.ok()) << mounts.problem();
    const std::string w = mounts / "w";
    ASSERT_TRUE(c.root == watched_on::persistent ? mounts.ext4(w) : mounts.tmpfs(w)) << mounts.problem();
    ASSERT_TRUE(mounts.tmpfs(w + "/run")) << mounts.problem();
    ASSERT_TRUE(mounts.run("echo old > " + shell_quoted(w + "/existing") + " && mknod " +
                           shell_quoted(w + "/null") + " c 1 3 && mkfifo " + shell_quoted(w + "/fifo")))
        << mounts.problem();
    watched = w;
    kernel.delete_rule_at_end(watched);
    start(channel::standard_error);

    shell("echo x > " + shell_quoted(w + "/created"));
    shell("echo x >> " + shell_quoted(w + "/existing"));
    shell("echo x > " + shell_quoted(w + "/run/volatile"));
    shell("echo x > " + shell_quoted(w + "/null"));
    shell(": <> " + shell_quoted(w + "/fifo"));  // read and write: opens without a reader
    sentinel();

    // On tmpfs, the watched directory's own file system is watched as asked;
    // the other tmpfs below it is passed over either way.
    std::vector<std::string> expected = {complaint("sh", w + "/created", true),
                                         complaint("sh", w + "/existing", false),
                                         sentinels.back()};
    std::vector<std::string> got = complaints();
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << daemon.stdout_text();
    const std::string out = daemon.stdout_text();
    EXPECT_EQ(lines_with(out, "ignoring a write to a special file"),
              (std::vector<std::string>{special_line("character device", w + "/null"),
                                        special_line("FIFO", w + "/fifo")}));
    EXPECT_EQ(lines_with(out, "ignoring a write on a memory"),
              std::vector<std::string>{memory_line("tmpfs", w + "/run/volatile")});
    stop();
}

INSTANTIATE_TEST_SUITE_P(layouts, file_systems_below,
                         ::testing::Values(layout_case{"watched_on_ext4", watched_on::persistent},
                                           layout_case{"watched_on_tmpfs", watched_on::memory}),
                         [](const ::testing::TestParamInfo<layout_case>& param_info) {
                             return std::string(param_info.param.name);
                         });

using whole_device = session;

// The daemon watching "/", as a device would be watched: the writes to
// /dev/null, /proc/self/comm, /dev/shm and a tmpfs are passed over, the
// regular files on file systems that keep them reported. Every write of the
// machine is audited meanwhile: the test is kept short.
TEST_F(whole_device, watching_the_root_reports_only_files_that_survive_a_reboot)
{
    test_mounts mounts;
    ASSERT_TRUE(mounts.ok()) << mounts.problem();
    const std::string disk = mounts / "disk", memory = mounts / "memory";
    ASSERT_TRUE(mounts.ext4(disk)) << mounts.problem();
    ASSERT_TRUE(mounts.tmpfs(memory)) << mounts.problem();
    // The second regular file on the file system of the build tree, which
    // keeps its files, or on the image where the tree is in memory.
    std::string kept_dir = QW_PERSISTENT_DIR;
    if (on_memory_file_system(kept_dir))
        kept_dir = disk;
    const std::string kept = kept_dir + "/whole-device-kept-" + std::to_string(getpid());
    unlink(kept.c_str());
    const std::string shm = "/dev/shm/quillward-test-" + std::to_string(getpid());
    watched = "/";
    kernel.delete_rule_at_end(watched);
    start(channel::standard_error);

    shell("echo x > /dev/null");
    shell("printf qw-whole > /proc/self/comm");
    shell("echo x > " + shell_quoted(shm));
    shell("echo x > " + shell_quoted(memory + "/x.txt"));
    shell("echo x > " + shell_quoted(disk + "/real"));
    shell("echo x > " + shell_quoted(kept));
    const std::string last = disk + "/last";
    shell("echo x > " + shell_quoted(last));
    EXPECT_TRUE(wait_for_complaint(complaint("sh", last, true))) << daemon.stderr_text();
    std::vector<std::string> got = complaints_about(complaints(), {"/dev/", "/proc/", memory, disk, kept});
    std::vector<std::string> expected = {complaint("sh", disk + "/real", true),
                                         complaint("sh", kept, true), complaint("sh", last, true)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    const std::string out = daemon.stdout_text();
    for (const std::string& line : {special_line("character device", "/dev/null"),
                                    memory_line("proc", "/proc/self/comm"),
                                    memory_line("tmpfs", shm), memory_line("tmpfs", memory + "/x.txt")})
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line;
    stop();
    unlink(kept.c_str());
    unlink(shm.c_str());
}

using mounted_later = session;

// A directory of another tree bound below the watched one after the start:
// the kernel's rule holds only the mounts of its installation, and the
// daemon has it take the new one in at the change of the mount table.
TEST_F(mounted_later, a_mount_made_below_after_the_start_is_watched)
{
    test_mounts mounts;
    ASSERT_TRUE(mounts.ok() && mounts.shared()) << mounts.problem();
    const std::string elsewhere = mounts / "elsewhere";
    watched = mounts / "w";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0) << std::strerror(errno);
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0) << std::strerror(errno);
    kernel.delete_rule_at_end(watched);
    start(channel::standard_error);

    const std::string late = watched + "/late";
    ASSERT_TRUE(mounts.bind(elsewhere, late)) << mounts.problem();
    // The daemon takes the change in from its loop: the first writes may come
    // before it did.
    std::string reported;
    for (int i = 0; i < 50 && reported.empty(); ++i) {
        const std::string file = late + "/f" + std::to_string(i);
        shell("echo x > " + shell_quoted(file));
        if (wait_for_complaint(complaint("sh", file, true), std::chrono::milliseconds(100)))
            reported = file;
    }
    EXPECT_FALSE(reported.empty()) << "no write on the new mount was reported\n" << daemon.stdout_text();
    const std::string after = late + "/after";
    shell("echo x > " + shell_quoted(after));
    EXPECT_TRUE(wait_for_complaint(complaint("sh", after, true))) << daemon.stderr_text();
    EXPECT_NE(daemon.stdout_text().find("mounts changed: watching the mounts below " + watched + "\n"),
              std::string::npos)
        << daemon.stdout_text();
    stop();
}

// The rules outlive the daemon, and a start finds them held already: a
// mount made while no daemon ran is taken in at the next start, before its
// READY=1.
TEST_F(mounted_later, a_mount_made_while_no_daemon_ran_is_watched_from_the_next_start)
{
    test_mounts mounts;
    ASSERT_TRUE(mounts.ok()) << mounts.problem();
    const std::string elsewhere = mounts / "elsewhere";
    watched = mounts / "w";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0) << std::strerror(errno);
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0) << std::strerror(errno);
    kernel.delete_rule_at_end(watched);
    start(channel::standard_error);
    stop();

    const std::string late = watched + "/late";
    ASSERT_TRUE(mounts.bind(elsewhere, late)) << mounts.problem();
    quillward_test::daemon_process again;
    ASSERT_TRUE(again.start({"--debug", watched})) << again.problem();
    ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
    const std::string file = late + "/first";
    shell("echo x > " + shell_quoted(file));
    EXPECT_TRUE(quillward_test::wait_for_complaint(again, channel::standard_error,
                                                   complaint("sh", file, true)))
        << again.stderr_text();
    quillward_test::exit_result end = again.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
}

}  // namespace
}  // namespace analysis_test
