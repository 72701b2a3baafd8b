// The mount table, /proc/self/mountinfo, as the daemon reads it: one line per
// mount, "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE
// SOURCE SUPER_OPTIONS". MAJOR:MINOR is the device of the mount's superblock;
// spaces inside the paths are written as \040, so the fields are what lies
// between spaces, and the separator is the first field that is "-" alone
// after the sixth. The table is read byte by byte, so a line of any length
// (mount options, a user's FUSE mount point) costs no room.
#pragma once

#include <sys/types.h>

#include <string_view>

// The longest type a line gives whole; a longer one is given as empty.
constexpr unsigned MOUNT_TYPE_ROOM = 32;

// What a line of the kernel's form says. `type` lives only during the call
// that hands it over; empty when the line has none or it is longer than
// MOUNT_TYPE_ROOM.
struct mount_line {
    unsigned long long id = 0;
    dev_t device = 0;
    std::string_view type;
};

enum class mount_scan { found, absent, unreadable };

// Reads the table open at `table` from its start and hands each line of the
// kernel's form (ID, PARENT and MAJOR:MINOR in digits, each below 2^32) to
// `wanted` until it returns true: found. Absent when no line was wanted;
// unreadable when the table could not be read (the lines before may have
// been handed over).
mount_scan scan_mount_table(int table, bool (*wanted)(const mount_line& line, void* context),
                            void* context);

// Whether the mounts changed since the last look through `table`: the kernel
// marks a change of the namespace's mounts as POLLPRI (and POLLERR), once per
// open table, so each reader that keeps the table open sees each change.
// False for a plain file.
bool mount_table_changed(int table);
