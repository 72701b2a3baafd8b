// The device of a file's superblock, which is what the kernel's audit records
// give as dev=, where stat()'s st_dev says something else: btrfs gives every
// subvolume an anonymous device of its own (the top one included), overlay
// gives a file the device of the layer it came from. The mount a file lies on
// tells its superblock's device: the major:minor field of its line in the
// mount table (common/mount_table.h) is the superblock's s_dev. A path's mount comes from
// name_to_handle_at (every kernel from 2.6.39, on file systems that can make
// handles), else from statx's STATX_MNT_ID (from 5.8).
//
// Bounds: MOUNT_DEVICES_MAX mount ids remembered, replaced in turn, and one
// descriptor of the mount table, kept open. The table is read only for a
// mount id not among the remembered ones. Before each use the table's poll()
// tells whether the mounts changed since the last look; when they did, every
// remembered id is dropped first (mount ids are reused after an unmount), so a
// remembered device is never an earlier mount's.
#pragma once

#include <sys/types.h>

#include "common/unique_fd.h"

constexpr int MOUNT_DEVICES_MAX = 32;

struct mount_device {
    int mount_id = -1;  // -1: a free slot
    dev_t device = 0;
};

struct mount_devices {
    mount_device known[MOUNT_DEVICES_MAX];
    int next = 0;          // the slot replaced next
    unique_fd table;       // /proc/self/mountinfo, opened at the first use
    bool handles = true;   // false once name_to_handle_at proved refused (ENOSYS, EPERM)
};

// The superblock device of the file at `path` relative to the directory
// descriptor `directory` (AT_FDCWD: the working directory; an empty path:
// the descriptor's own file), following a final symbolic link when `follow`.
// False when it cannot be told: the file is gone, its mount id cannot be had
// (name_to_handle_at refused and statx gives none), or the mount table cannot
// be read or does not list the mount.
bool superblock_device(mount_devices& devices, int directory, const char* path, bool follow,
                       dev_t& device);

// Forgets the remembered mounts and closes the mount table.
void mount_devices_finish(mount_devices& devices);
