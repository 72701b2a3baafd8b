#include "analysis/file_system_facts.h"

#include <sys/stat.h>

#include "analysis/watched_roots.h"

void weigh_file_system(memory_file_systems& systems, const char* const* roots, int root_count,
                       file_identity identity, std::string_view base, std::string_view name,
                       write_facts& facts)
{
    if (!identity.known)
        return;
    facts.memory_file_system = memory_file_system_of(systems, static_cast<dev_t>(identity.device));
    if (facts.memory_file_system == nullptr)
        return;
    // Looked at each time: a root may have been removed and made again, or
    // mounted over, since. stat()'s device is the superblock's on every
    // memory and pseudo file system (only btrfs and overlay, which are
    // neither, give others).
    for (int i = 0; i < root_count; ++i) {
        struct stat status;
        if (joined_below_a_root(&roots[i], 1, base, name) && stat(roots[i], &status) == 0 &&
            status.st_dev == identity.device) {
            facts.watched_as_asked = true;
            return;
        }
    }
}
