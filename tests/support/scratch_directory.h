// A directory of the test's own under /tmp, removed with everything in it
// when the owner goes. Its path holds no '.'.
#pragma once

#include <string>

namespace quillward_test {

class scratch_directory {
public:
    // mkdtemp(SCRATCH_PREFIX "XXXXXX"); the path is already resolved.
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Removes a tree (no symlinks followed). 0, or negative errno.
int remove_tree(const std::string& path);

}  // namespace quillward_test
