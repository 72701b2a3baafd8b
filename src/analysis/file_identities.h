// Whether a file stat() shows is the one a path record's identity names. The
// records give the device of the file's superblock (dev=); stat() gives
// st_dev, which is another device on btrfs (every subvolume has one of its
// own) and on overlay (a file has its layer's): where the two differ, the
// mount the file lies on says its superblock's device (common/mount_devices.h).
//
// What the records cannot tell: btrfs numbers inodes per subvolume and the
// records name only the file system, so two subvolumes (or a subvolume and
// its snapshot) of one file system can hold different files of the same
// number, and this takes either for the other. The callers' paths that come
// from the writer's own name agree with that name too; a directory found by
// searching has only the number to go by.
#pragma once

#include <sys/stat.h>

#include "audit/record_fields.h"
#include "common/mount_devices.h"

// Whether `status`, which stat() gave for `path` relative to the directory
// descriptor `directory` (AT_FDCWD; an empty path: the descriptor's own file;
// following a final symbolic link when `follow`, as the stat() did), is the
// file `recorded` names. False when `recorded` is not known, and when the
// devices differ and the file's superblock device cannot be told. Without
// `devices` (null), st_dev is compared as it is.
bool is_recorded_file(mount_devices* devices, const struct stat& status, file_identity recorded,
                      int directory, const char* path, bool follow);

// The identity the records would give the same file: st_dev replaced by the
// superblock's device, or kept when that cannot be told (or `devices` is null).
file_identity recorded_identity(mount_devices* devices, const struct stat& status, int directory,
                                const char* path, bool follow);

// Whether `path` is now a directory that is `recorded` (stat() following a
// final symbolic link). False when it cannot be looked at.
bool is_recorded_directory_at(mount_devices* devices, const char* path, file_identity recorded);

// Whether `path` is now the file `recorded` (stat() following a final
// symbolic link, as the writer's open did). False when it cannot be looked at.
bool is_recorded_file_at(mount_devices* devices, const char* path, file_identity recorded);
