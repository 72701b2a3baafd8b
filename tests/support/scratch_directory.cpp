/*
 * Creates a uniquely named directory and deletes its tree when the owner is destroyed; a failed
 * creation leaves the path empty and nothing to delete.
 */
#include "scratch_directory.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>

#include "kernel_audit.h"

namespace quillward_test {

namespace {

int remove_entry(const char* path, const struct stat*, int, FTW*)
{
    return remove(path) < 0 ? -1 : 0;
}

}  // namespace

scratch_directory::scratch_directory()
{
    std::string pattern = std::string(SCRATCH_PREFIX) + "XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

scratch_directory::~scratch_directory()
{
    if (!path_.empty())
        remove_tree(path_);
}

int remove_tree(const std::string& path)
{
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed.
    if (nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) < 0)
        return -errno;
    return 0;
}

}  // namespace quillward_test
