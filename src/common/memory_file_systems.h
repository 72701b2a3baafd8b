// The file systems whose files no power cut can leave half written: the
// memory file systems (tmpfs, ramfs), which lose every file at a reboot, and
// the kernel's pseudo file systems (proc, sysfs, cgroup, debugfs, ...), whose
// files are the kernel's own state, made again at every boot. A file's file
// system is told by the device of its superblock (the dev= of its audit
// record): its mount's line in the mount table (common/mount_table.h) gives
// that device and the file system's type. Every mount of one superblock
// (bind mounts) is of its one type.
//
// Bounds: MEMORY_FILE_SYSTEMS_MAX devices remembered, replaced in turn (those
// of other types, and those no mount of the table has, too), and one
// descriptor of the mount table, kept open, read only for a device not among
// the remembered ones. Before
// a remembered device is taken for a memory or pseudo file system's, and
// before the table is read, the table's poll() tells whether the mounts
// changed since the last look; when they did, every remembered device is
// dropped first (anonymous devices, 0:N, are given again after an unmount).
// A device remembered as one that keeps its files is taken so without a
// look, the common case costing no system call: should its number pass to a
// memory file system after an unmount, that file system's writes are taken
// as kept (reported) until the next look, which errs on reporting.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "common/unique_fd.h"

constexpr int MEMORY_FILE_SYSTEMS_MAX = 32;

// The type's name in the table of memory and pseudo file systems (a text
// that lives as long as the program) when `type`, as the mount table names
// it, is one of them; null for every other type, and for a FUSE file system
// whatever its subtype ("fuse.NAME").
const char* memory_or_pseudo_type(std::string_view type);

struct device_file_system {
    bool used = false;           // false: a free slot
    dev_t device = 0;
    const char* memory_type = nullptr;  // memory_or_pseudo_type() of its type
};

struct memory_file_systems {
    device_file_system known[MEMORY_FILE_SYSTEMS_MAX];
    int next = 0;                // the slot replaced next
    unique_fd table;             // the mount table, opened at the first use
    // The table read: the process's own, or a test's (a plain file, whose
    // poll() never says it changed).
    const char* table_path = "/proc/self/mountinfo";
};

// memory_or_pseudo_type() of the file system whose superblock is `device`,
// by the first mount of the table that has it. Null when it is of another
// type, when no mount of the table has it (a mount of another mount
// namespace only: a container's own) and when the table cannot be read:
// null is what a file system that keeps its files gives.
const char* memory_file_system_of(memory_file_systems& systems, dev_t device);

// Forgets the remembered devices and closes the mount table.
void memory_file_systems_finish(memory_file_systems& systems);
