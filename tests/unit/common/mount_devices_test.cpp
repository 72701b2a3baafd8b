// The superblock device of a file, through the mount it lies on: the same as
// stat()'s st_dev where a file system gives one device (here, the machine's
// own mounts are checked against stat()), and a mount made where another
// was, likely under the same mount id, is not taken for the one before.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/mount_devices.h"

namespace {

struct located {
    const char* name;
    int directory;  // AT_FDCWD, or -1 for "a descriptor of the path itself"
    const char* path;
};

TEST(mount_devices, agree_with_stat_where_it_gives_the_superblock)
{
    mount_devices devices;
    const located cases[] = {
        {"root", AT_FDCWD, "/"},
        {"proc", AT_FDCWD, "/proc/self"},
        {"dev", AT_FDCWD, "/dev/null"},
        {"descriptor", -1, "/proc"},
    };
    for (const located& c : cases) {
        struct stat status;
        ASSERT_EQ(stat(c.path, &status), 0) << c.path;
        dev_t device = 0;
        if (c.directory == -1) {
            unique_fd fd(open(c.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(fd.valid());
            ASSERT_TRUE(superblock_device(devices, fd.get(), "", true, device)) << c.name;
        } else {
            ASSERT_TRUE(superblock_device(devices, c.directory, c.path, true, device)) << c.name;
        }
        EXPECT_EQ(device, status.st_dev) << c.name;
    }
    // Asked again, from what is remembered.
    dev_t again = 0;
    struct stat status;
    ASSERT_EQ(stat("/", &status), 0);
    EXPECT_TRUE(superblock_device(devices, AT_FDCWD, "/", false, again));
    EXPECT_EQ(again, status.st_dev);
    dev_t none = 0;
    EXPECT_FALSE(superblock_device(devices, AT_FDCWD, "/nonexistent/x", true, none));
    mount_devices_finish(devices);
}

// Mount ids and anonymous devices are each given lowest free first: a bind
// mount of one tmpfs, remembered and unmounted, leaves its id to a second
// tmpfs mounted in its place, whose device is another while the first tmpfs
// is still mounted.
TEST(mount_devices, a_new_mount_is_not_taken_for_the_one_before)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    char pattern[] = "/tmp/quillward-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string first = std::string(pattern) + "/first", point = std::string(pattern) + "/p";
    ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(point.c_str(), 0700), 0);
    mount_devices devices;
    ASSERT_EQ(mount("quillward-test", first.c_str(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_EQ(mount(first.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
    struct stat before, after;
    dev_t seen[2] = {};
    EXPECT_EQ(stat(point.c_str(), &before), 0);
    EXPECT_TRUE(superblock_device(devices, AT_FDCWD, point.c_str(), true, seen[0]));
    EXPECT_EQ(umount(point.c_str()), 0);
    ASSERT_EQ(mount("quillward-test", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    EXPECT_EQ(stat(point.c_str(), &after), 0);
    EXPECT_TRUE(superblock_device(devices, AT_FDCWD, point.c_str(), true, seen[1]));
    EXPECT_EQ(umount(point.c_str()), 0);
    EXPECT_EQ(umount(first.c_str()), 0);
    EXPECT_EQ(seen[0], before.st_dev);
    EXPECT_EQ(seen[1], after.st_dev);
    EXPECT_NE(before.st_dev, after.st_dev);
    rmdir(point.c_str());
    rmdir(first.c_str());
    rmdir(pattern);
    mount_devices_finish(devices);
}

}  // namespace
