// A directory of a unit test's own under /tmp, removed with everything in it
// when the owner goes. Its path holds no '.', so that no name below it looks
// temporary.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class scratch_directory {
public:
    scratch_directory()
    {
        char name[] = "/tmp/quillward-unit-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~scratch_directory()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
