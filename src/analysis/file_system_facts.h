// Whether a write lies on a file system that keeps its files: the facts of
// the placement stage of the verdict (verdict.h) that the file's device and
// the watched directories give. A file on a memory or pseudo file system
// (common/memory_file_systems.h) is passed over (watching "/" reports no
// write to /proc, /sys, /dev, /run or /dev/shm), unless a watched directory
// that holds it lies on that same file system: the directory was named
// knowing it, and is watched as asked (/run/app on the tmpfs of /run, or "/"
// on a device whose root is in memory). Another memory file system mounted
// below such a directory is passed over all the same.
#pragma once

#include <string_view>

#include "analysis/verdict.h"
#include "audit/record_fields.h"
#include "common/memory_file_systems.h"

// Sets facts.memory_file_system to the memory or pseudo file system that
// the file of `identity` lies on, by its device, and facts.watched_as_asked
// when one of `roots` (root_count watched directories) that holds the file,
// placed at `name` (relative to `base` when not absolute, as
// joined_below_a_root() takes them), lies on that file system itself: its
// device by stat() is the file's. Sets nothing when the identity is not
// known, or the file system keeps its files or cannot be told; a root that
// cannot be looked at counts as lying on another file system.
void weigh_file_system(memory_file_systems& systems, const char* const* roots, int root_count,
                       file_identity identity, std::string_view base, std::string_view name,
                       write_facts& facts);
