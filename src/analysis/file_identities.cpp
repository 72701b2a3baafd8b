/*
 * Compares a stat() result with a recorded identity, cheapest test first: inode, then st_dev, and
 * a superblock lookup only where the devices differ. The path-taking checks call stat()
 * themselves. They then hand on the same path with AT_FDCWD and link following, so that both
 * lookups follow the same rules.
 */
#include "analysis/file_identities.h"

#include <fcntl.h>

bool is_recorded_file(mount_devices* devices, const struct stat& status, file_identity recorded,
                      int directory, const char* path, bool follow)
{
    if (!recorded.known || status.st_ino != recorded.inode)
        return false;
    if (status.st_dev == recorded.device)
        return true;
    dev_t device = 0;
    return devices != nullptr && superblock_device(*devices, directory, path, follow, device) &&
           device == recorded.device;
}

file_identity recorded_identity(mount_devices* devices, const struct stat& status, int directory,
                                const char* path, bool follow)
{
    dev_t device = status.st_dev;
    // A failed lookup puts st_dev back, whatever the call left in `device`.
    if (devices != nullptr && !superblock_device(*devices, directory, path, follow, device))
        device = status.st_dev;
    return {device, status.st_ino, true};
}

bool is_recorded_directory_at(mount_devices* devices, const char* path, file_identity recorded)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode) &&
           is_recorded_file(devices, status, recorded, AT_FDCWD, path, true);
}

bool is_recorded_file_at(mount_devices* devices, const char* path, file_identity recorded)
{
    struct stat status;
    return stat(path, &status) == 0 &&
           is_recorded_file(devices, status, recorded, AT_FDCWD, path, true);
}
