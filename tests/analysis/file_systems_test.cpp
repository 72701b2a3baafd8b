// The same writes on each file system a device has, each made from an image
// (or in memory) in the test's scratch directory and mounted by the test:
// every complaint names the real path, with and without both delays. Where
// the kernel's dev= and stat()'s st_dev differ (a btrfs subvolume, an
// overlay's files) the identity checks go through the file's mount; a write
// that could not be checked would show as a name marked unverified, and a
// delayed judgement that saw another file would show as a missing complaint.
#include <sys/mount.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "child_process.h"
#include "watched_session.h"

namespace analysis_test {
namespace {

enum class fs_kind { ext4, btrfs_subvolume, tmpfs, overlay_on_squashfs };

struct fs_case {
    const char* name;
    fs_kind kind;
};

void PrintTo(const fs_case& c, std::ostream* out)
{
    *out << c.name;
}

const fs_case file_systems[] = {
    {"ext4", fs_kind::ext4},
    {"btrfs_subvolume", fs_kind::btrfs_subvolume},
    {"tmpfs", fs_kind::tmpfs},
    // A read-only root's usual form: its files are rewritten by copying them
    // up to the writable layer.
    {"overlay_on_squashfs", fs_kind::overlay_on_squashfs},
};

// A file system made and mounted in a scratch directory of its own, with a
// directory `data` to watch in it holding `existing`, `sub/` and `sub/inner`
// (on the overlay, in its read-only lower layer). Everything it mounted is
// unmounted at the end, whatever happened (a loop device goes with its mount).
class mounted_file_system {
public:
    explicit mounted_file_system(fs_kind kind);
    ~mounted_file_system();
    mounted_file_system(const mounted_file_system&) = delete;
    mounted_file_system& operator=(const mounted_file_system&) = delete;

    bool ok() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    const std::string& watched() const { return watched_; }

private:
    // Runs the command; false (and the problem noted) when it fails.
    bool run(const std::string& command);
    bool mount_at(const std::string& point, const std::string& command);

    quillward_test::scratch_directory space_;
    std::vector<std::string> mounts_;  // unmounted in reverse
    std::string watched_;
    std::string problem_;
};

bool mounted_file_system::run(const std::string& command)
{
    quillward_test::exit_result result = quillward_test::run_shell(command + " >/dev/null 2>&1");
    if (result.exited && result.code == 0)
        return true;
    if (problem_.empty())
        problem_ = command + ": " + result.describe();
    return false;
}

bool mounted_file_system::mount_at(const std::string& point, const std::string& command)
{
    if (!run("mkdir -p " + shell_quoted(point)) || !run(command))
        return false;
    mounts_.push_back(point);
    return true;
}

mounted_file_system::mounted_file_system(fs_kind kind)
{
    if (!space_.ok()) {
        problem_ = "no scratch directory";
        return;
    }
    const std::string image = space_ / "image";
    const std::string root = space_ / "mnt";
    const std::string q_image = shell_quoted(image), q_root = shell_quoted(root);
    const std::string tree_files = "mkdir -p data/sub && echo old > data/existing && "
                                   "echo old > data/sub/inner";
    bool made = false;
    std::string base = root;  // where `data` is made
    switch (kind) {
    case fs_kind::ext4:
        made = run("truncate -s 64M " + q_image + " && mkfs.ext4 -q -F " + q_image) &&
               mount_at(root, "mount -o loop -t ext4 " + q_image + " " + q_root);
        watched_ = root + "/data";
        break;
    case fs_kind::btrfs_subvolume:
        made = run("truncate -s 256M " + q_image + " && mkfs.btrfs -q -f " + q_image) &&
               mount_at(root, "mount -o loop -t btrfs " + q_image + " " + q_root) &&
               run("btrfs -q subvolume create " + shell_quoted(root + "/vol"));
        base = root + "/vol";
        watched_ = base + "/data";
        break;
    case fs_kind::tmpfs:
        made = mount_at(root, "mount -t tmpfs -o size=16m quillward-test " + q_root);
        watched_ = root + "/data";
        break;
    case fs_kind::overlay_on_squashfs: {
        const std::string lower = space_ / "lower", up = space_ / "up";
        made = run("mkdir -p " + shell_quoted(lower) + " && cd " + shell_quoted(lower) + " && " +
                   tree_files) &&
               run("mksquashfs " + shell_quoted(lower) + " " + q_image + " -quiet -noappend") &&
               mount_at(lower, "mount -o loop,ro -t squashfs " + q_image + " " + shell_quoted(lower)) &&
               mount_at(up, "mount -t tmpfs -o size=16m quillward-test " + shell_quoted(up)) &&
               run("mkdir " + shell_quoted(up + "/upper") + " " + shell_quoted(up + "/work")) &&
               mount_at(root, "mount -t overlay quillward-test -o lowerdir=" + lower +
                                  ",upperdir=" + up + "/upper,workdir=" + up + "/work " + q_root);
        watched_ = root + "/data";
        return;  // the tree is the lower layer's
    }
    }
    if (made)
        run("cd " + shell_quoted(base) + " && " + tree_files);
}

mounted_file_system::~mounted_file_system()
{
    for (auto point = mounts_.rbegin(); point != mounts_.rend(); ++point)
        if (umount(point->c_str()) != 0)
            umount2(point->c_str(), MNT_DETACH);  // busy: let go of it when it is not
}

// A file system, and whether both delays are set.
using fs_and_delay = std::tuple<fs_case, bool>;

class file_system_writes : public session, public ::testing::WithParamInterface<fs_and_delay> {
protected:
    std::optional<mounted_file_system> fs;
};

TEST_P(file_system_writes, complaints_name_the_real_path)
{
    const auto& [fs_case_, delayed] = GetParam();
    fs.emplace(fs_case_.kind);
    ASSERT_TRUE(fs->ok()) << fs->problem();
    watched = fs->watched();
    kernel.delete_rule_at_end(watched);
    std::vector<std::string> options;
    if (delayed)
        options = {"--create-delay", "1", "--modify-delay", "1"};
    start(channel::standard_error, options);

    const std::string& w = watched;
    const std::string writer = QW_WRITER;
    shell("echo x > " + shell_quoted(w + "/plain"));
    shell("echo x >> " + shell_quoted(w + "/existing"));
    shell("cd / && " + writer + " openat " + shell_quoted(w + "/sub") + " viadirfd");
    shell("cd / && " + writer + " openat " + shell_quoted(w + "/sub") + " ../viaup");
    shell("cd / && " + writer + " openat-existing " + shell_quoted(w + "/sub") + " inner");
    shell("echo x > " + shell_quoted(w + "/./dot"));
    shell("echo x > " + shell_quoted(w + "/sub/../up"));
    shell("cd " + shell_quoted(w + "/sub") + " && echo x > ../relative");

    std::vector<std::string> expected = {
        complaint("sh", w + "/plain", true),
        complaint("sh", w + "/existing", false),
        complaint("qw-writer", w + "/sub/viadirfd", true),
        complaint("qw-writer", w + "/viaup", true),
        complaint("qw-writer", w + "/sub/inner", false),
        complaint("sh", w + "/dot", true),
        complaint("sh", w + "/up", true),
        complaint("sh", w + "/relative", true),
    };
    sentinel();
    expected.push_back(sentinels.back());
    std::vector<std::string> got = complaints();
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << daemon.stderr_text();
    stop();
}

INSTANTIATE_TEST_SUITE_P(
    file_systems, file_system_writes,
    ::testing::Combine(::testing::ValuesIn(file_systems), ::testing::Bool()),
    [](const ::testing::TestParamInfo<fs_and_delay>& param_info) {
        return std::string(std::get<0>(param_info.param).name) +
               (std::get<1>(param_info.param) ? "_with_both_delays" : "_judged_at_once");
    });

}  // namespace
}  // namespace analysis_test
