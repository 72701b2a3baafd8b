// The file systems that keep no file across a power cut, by the type the
// mount table gives a superblock's device: the named table, the table's lines
// as the kernel writes them (and lines it does not), the machine's own
// mounts, and a mount made where another was, on the device the other had.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "common/memory_file_systems.h"

namespace {

TEST(memory_or_pseudo_types, the_named_table_and_nothing_else)
{
    for (const char* type :
         {"tmpfs", "ramfs", "rootfs", "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2",
          "debugfs", "tracefs", "securityfs", "configfs", "bpf", "mqueue", "hugetlbfs", "efivarfs",
          "pstore", "binfmt_misc", "autofs", "fusectl", "nsfs", "rpc_pipefs"}) {
        const char* named = memory_or_pseudo_type(type);
        ASSERT_NE(named, nullptr) << type;
        EXPECT_STREQ(named, type);
    }
    for (const char* type : {"ext4", "ext2", "btrfs", "f2fs", "ubifs", "jffs2", "xfs", "vfat",
                             "overlay", "nfs4", "squashfs", "fuse", "fuse.tmpfs", "fuseblk", "TMPFS",
                             "tmpfs2", "tmp", "proc ", "", "-"})
        EXPECT_EQ(memory_or_pseudo_type(type), nullptr) << type;
}

// A mount table of the test's own, in a plain file.
class written_table {
public:
    explicit written_table(const std::string& text)
    {
        char pattern[] = "/tmp/quillward-test-mountinfo-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0)
            return;
        close(fd);
        path_ = pattern;
        std::ofstream(path_) << text;
    }
    ~written_table()
    {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    written_table(const written_table&) = delete;
    written_table& operator=(const written_table&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

struct line_case {
    const char* name;
    dev_t device;
    const char* expected;  // null: not a memory or pseudo file system, or not found
};

void PrintTo(const line_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::string long_options(5000, 'o');  // crosses a read's 4096 bytes

const std::string table_text =
    "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
    "32 2 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    // Optional fields before the separator.
    "30 28 0:27 / /dev/shm rw,nosuid shared:3 master:1 - tmpfs tmpfs rw\n"
    // Spaces in the paths are escaped: a point named "a - tmpfs x".
    "40 32 0:40 / /mnt/a\\040-\\040tmpfs\\040x rw - ext4 /dev/vdb rw\n"
    // A bind mount of the root's file system first, then the mount itself.
    "41 32 8:1 /srv/data /data rw - f2fs /dev/sda1 rw\n"
    "42 32 8:1 / /mnt/sda1 rw - f2fs /dev/sda1 rw\n"
    // A line longer than a read, and a device past it.
    "43 32 0:43 / /mnt/long rw," + long_options + " - ext4 /dev/vdc rw," + long_options + "\n"
    "44 32 0:44 / /run rw,nosuid - tmpfs tmpfs rw,mode=755\n"
    // FUSE with a subtype chosen by whoever mounts it.
    "45 32 0:45 / /home/u/m rw - fuse.tmpfs tmpfs rw,user_id=1000\n"
    // Not of the kernel's form: no separator, a device of letters, a type
    // longer than any of the table's.
    "46 32 0:46 / /x rw tmpfs tmpfs rw\n"
    "47 32 0:4a / /y rw - tmpfs tmpfs rw\n"
    "48 32 0:48 / /z rw - tmpfsxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx tmpfs rw\n"
    "49 32 4294967296:1 / /w rw - tmpfs tmpfs rw\n"
    "50 32 0:50 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw,nsdelegate\n";

const line_case line_cases[] = {
    {"proc", makedev(0, 24), "proc"},
    {"root_ext4_with_optional_field", makedev(254, 0), nullptr},
    {"tmpfs_after_optional_fields", makedev(0, 27), "tmpfs"},
    {"escaped_point_that_reads_like_a_separator", makedev(0, 40), nullptr},
    {"bind_mount_first", makedev(8, 1), nullptr},
    {"mount_after_a_long_line", makedev(0, 44), "tmpfs"},
    {"long_line_itself", makedev(0, 43), nullptr},
    {"fuse_subtype", makedev(0, 45), nullptr},
    {"no_separator", makedev(0, 46), nullptr},
    {"device_in_letters", makedev(0, 0x4a), nullptr},
    {"type_longer_than_any", makedev(0, 48), nullptr},
    {"device_number_too_wide", makedev(0, 1), nullptr},
    {"last_line", makedev(0, 50), "cgroup2"},
    {"absent", makedev(0, 99), nullptr},
};

class mount_table_lines : public ::testing::TestWithParam<line_case> {};

TEST_P(mount_table_lines, type_of_device)
{
    const line_case& c = GetParam();
    written_table table(table_text);
    memory_file_systems systems;
    systems.table_path = table.path();
    const char* found = memory_file_system_of(systems, c.device);
    if (c.expected == nullptr)
        EXPECT_EQ(found, nullptr) << found;
    else
        EXPECT_STREQ(found, c.expected);
    // Asked again, from what is remembered.
    EXPECT_EQ(memory_file_system_of(systems, c.device), found);
    memory_file_systems_finish(systems);
}

INSTANTIATE_TEST_SUITE_P(table, mount_table_lines, ::testing::ValuesIn(line_cases), case_name());

TEST(memory_file_systems, more_devices_than_remembered_each_told_right)
{
    std::string text;
    for (int i = 0; i < 3 * MEMORY_FILE_SYSTEMS_MAX; ++i)
        text += std::to_string(100 + i) + " 1 0:" + std::to_string(100 + i) + " / /m" +
                std::to_string(i) + " rw - " + (i % 2 == 0 ? "tmpfs" : "ext4") + " x rw\n";
    written_table table(text);
    memory_file_systems systems;
    systems.table_path = table.path();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3 * MEMORY_FILE_SYSTEMS_MAX; ++i) {
            const char* found = memory_file_system_of(systems, makedev(0, 100 + i));
            EXPECT_EQ(found != nullptr, i % 2 == 0) << i;
        }
    memory_file_systems_finish(systems);
}

TEST(memory_file_systems, an_unreadable_table_tells_nothing)
{
    memory_file_systems systems;
    systems.table_path = "/nonexistent/mountinfo";
    EXPECT_EQ(memory_file_system_of(systems, makedev(0, 24)), nullptr);
    memory_file_systems_finish(systems);
}

TEST(memory_file_systems, the_machines_own_mounts)
{
    memory_file_systems systems;
    struct stat status;
    ASSERT_EQ(stat("/proc/self", &status), 0);
    EXPECT_STREQ(memory_file_system_of(systems, status.st_dev), "proc");
    ASSERT_EQ(stat("/sys/kernel", &status), 0);
    EXPECT_STREQ(memory_file_system_of(systems, status.st_dev), "sysfs");
    ASSERT_EQ(stat("/dev/null", &status), 0);
    const char* dev = memory_file_system_of(systems, status.st_dev);
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(std::string(dev) == "devtmpfs" || std::string(dev) == "tmpfs") << dev;
    memory_file_systems_finish(systems);
}

// Anonymous devices are given lowest free first: a tmpfs remembered and
// unmounted leaves its device to an overlay mounted in its place, which
// keeps its files in the layers below it.
TEST(memory_file_systems, a_new_mount_on_a_reused_device_is_not_taken_for_the_one_before)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    char pattern[] = "/tmp/quillward-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const std::string point = base + "/p", lower1 = base + "/l1", lower2 = base + "/l2";
    for (const std::string& dir : {point, lower1, lower2})
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    memory_file_systems systems;
    ASSERT_EQ(mount("quillward-test", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    struct stat before, after;
    EXPECT_EQ(stat(point.c_str(), &before), 0);
    EXPECT_STREQ(memory_file_system_of(systems, before.st_dev), "tmpfs");
    EXPECT_EQ(umount(point.c_str()), 0);
    const std::string layers = "lowerdir=" + lower1 + ":" + lower2;
    ASSERT_EQ(mount("quillward-test", point.c_str(), "overlay", MS_RDONLY, layers.c_str()), 0);
    EXPECT_EQ(stat(point.c_str(), &after), 0);
    EXPECT_EQ(memory_file_system_of(systems, after.st_dev), nullptr) << "overlay on "
                                                                       << major(after.st_dev) << ":"
                                                                       << minor(after.st_dev);
    EXPECT_EQ(umount(point.c_str()), 0);
    if (after.st_dev != before.st_dev)
        std::cout << "[ note ] the overlay did not take the tmpfs's device here\n";
    for (const std::string& dir : {point, lower1, lower2})
        rmdir(dir.c_str());
    rmdir(pattern);
    memory_file_systems_finish(systems);
}

}  // namespace
