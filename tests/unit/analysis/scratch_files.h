// Files in a scratch tree for the resolver's tests, and their identities as
// the kernel's path records would give them.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "audit/record_fields.h"

namespace scratch_files {

inline file_identity identity_at(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino, true};
}

inline void make_file(const std::string& path)
{
    std::ofstream(path) << "x";
}

}  // namespace scratch_files
