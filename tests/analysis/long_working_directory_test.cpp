// A writer below a working directory as long as the kernel writes it in its
// working-directory record (its buffer holds PATH_MAX + 11 bytes, so up to
// PATH_MAX + 10 of path), opening an existing file with a relative name of
// PATH_MAX - 1 bytes, the longest the kernel takes, whose last bytes it
// chose. The two lengths together are longer than twice PATH_MAX: the
// daemon must stay up (the sanitized build runs this same test with the
// sanitized daemon), name each write as the records give it (the name,
// marked as not verified, with the working directory beside it: no path
// there can be verified), and
// report a later write. A working directory longer still is the kernel's
// "<too_long>", which places the name nowhere; the daemon's own rule matched
// it below the watched directory all the same, so it is reported too, with
// the working directory as the record gives it.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "child_process.h"
#include "common/unique_fd.h"
#include "watched_session.h"

namespace analysis_test {
namespace {

using quillward_test::escaped;

// The components that make `length` bytes of "/component" parts, each
// component of at most NAME_MAX bytes, made of `fill`.
std::vector<std::string> components_for(std::size_t length, char fill)
{
    std::size_t count = (length + NAME_MAX) / (NAME_MAX + 1);
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = length / count + (i < length % count ? 1 : 0);
        parts.push_back(std::string(size - 1, fill));
    }
    return parts;
}

// Makes each of `parts` below `directory`, one inside the other, relative
// to descriptors (the whole path may be longer than PATH_MAX, which no
// system call takes); returns the innermost directory opened, or -1.
int make_chain(int directory, const std::vector<std::string>& parts)
{
    int current = dup(directory);
    for (const std::string& part : parts) {
        if (mkdirat(current, part.c_str(), 0755) < 0 && errno != EEXIST) {
            close(current);
            return -1;
        }
        int next = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(current);
        if (next < 0)
            return -1;
        current = next;
    }
    return current;
}

// Removes `name` in `directory` and everything below it, relative to
// descriptors: the scratch directory's own removal goes by whole paths,
// which stop at PATH_MAX.
void remove_below(int directory, const char* name)
{
    int inner = openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner >= 0) {
        if (DIR* listing = fdopendir(inner)) {
            std::vector<std::string> entries;
            while (dirent* entry = readdir(listing)) {
                std::string_view entry_name = entry->d_name;
                if (entry_name != "." && entry_name != "..")
                    entries.emplace_back(entry_name);
            }
            for (const std::string& entry : entries)
                if (unlinkat(dirfd(listing), entry.c_str(), 0) < 0)
                    remove_below(dirfd(listing), entry.c_str());
            closedir(listing);
        } else {
            close(inner);
        }
    }
    unlinkat(directory, name, AT_REMOVEDIR);
}

// The deep trees below the scratch directory, removed however the test ends.
struct deep_trees {
    int root;
    std::vector<std::string> tops;
    ~deep_trees()
    {
        for (const std::string& top : tops)
            remove_below(root, top.c_str());
    }
};

std::string joined(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

struct deep_case {
    const char* name;
    std::size_t cwd_length;  // of the working directory
};

// Below PATH_MAX the name is not verified either (it is too long to
// open); from PATH_MAX on the resolver does not try. A working directory
// longer than the kernel writes is named "<too_long>" in its record.
const deep_case deep_cases[] = {
    {"cwd_path_max_less_one", PATH_MAX - 1},
    {"cwd_path_max", PATH_MAX},
    {"cwd_longest_the_kernel_writes", PATH_MAX + 10},
    {"cwd_longer_than_the_kernel_writes", PATH_MAX + 11},
};

// The name's last component: 'f's, then two bytes chosen so that where a
// join ran past a buffer of 2 * PATH_MAX + 2 bytes followed by its 64-bit
// length, they would make that length point just past the buffer.
std::string last_component()
{
    std::string last(NAME_MAX - 2, 'f');
    std::size_t pointed = 2 * PATH_MAX + 2 + 6 + 8 + 16 - last.size() - 2;
    last += static_cast<char>(pointed & 0xff);
    last += static_cast<char>(pointed >> 8);
    return last;
}

using long_working_directory = session;

TEST_F(long_working_directory, survived_and_named_as_recorded)
{
    const std::string last = last_component();
    ASSERT_EQ(last.find_first_of(std::string("/\0", 2)), std::string::npos);
    unique_fd root(open(tree.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root.valid());
    deep_trees cleanup{root.get(), {}};

    struct prepared {
        std::vector<std::string> cwd_parts;  // below the tree
        std::string cwd;                     // absolute, as the kernel reports it
        std::string name;                    // relative to cwd, PATH_MAX - 1 bytes
    };
    std::vector<prepared> writes;
    for (const deep_case& c : deep_cases) {
        SCOPED_TRACE(c.name);
        prepared write;
        // Each case in a directory of its own below the tree.
        std::string top(3, static_cast<char>('a' + writes.size()));
        std::size_t below = c.cwd_length - tree.path().size() - 1 - top.size();
        cleanup.tops.push_back(top);
        write.cwd_parts = {top};
        for (std::string& part : components_for(below, 'd'))
            write.cwd_parts.push_back(part);
        write.cwd = tree.path() + "/" + joined(write.cwd_parts);
        ASSERT_EQ(write.cwd.size(), c.cwd_length);
        // The name: directories below the working directory, then the file.
        std::size_t name_dirs = PATH_MAX - 1 - last.size();  // their "component/" parts
        std::vector<std::string> name_parts = components_for(name_dirs, 'n');
        write.name = joined(name_parts) + "/" + last;
        ASSERT_EQ(write.name.size(), static_cast<std::size_t>(PATH_MAX - 1));
        unique_fd cwd(make_chain(root.get(), write.cwd_parts));
        ASSERT_TRUE(cwd.valid()) << std::strerror(errno);
        unique_fd holder(make_chain(cwd.get(), name_parts));
        ASSERT_TRUE(holder.valid()) << std::strerror(errno);
        unique_fd file(
            openat(holder.get(), last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_TRUE(file.valid()) << std::strerror(errno);
        writes.push_back(write);
    }

    start(channel::standard_error);
    std::vector<std::string> expected;
    for (const prepared& write : writes) {
        // Into the working directory one component at a time, then the
        // existing file opened for writing by its whole relative name.
        quillward_test::exit_result end = quillward_test::run_in_child([&] {
            if (chdir(tree.path().c_str()) != 0)
                return 2;
            for (const std::string& part : write.cwd_parts)
                if (chdir(part.c_str()) != 0)
                    return 3;
            prctl(PR_SET_NAME, "deep-writer");
            int fd = open(write.name.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return 4;
            bool wrote = ::write(fd, "x", 1) == 1;
            close(fd);
            return wrote ? 0 : 5;
        });
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        // The daemon's rule matched: reported, with the working directory
        // as the record gives it.
        const std::string recorded_cwd = write.cwd.size() > PATH_MAX + 10 ? "<too_long>" : write.cwd;
        expected.push_back(quillward_test::complaint("deep-writer", escaped(write.name), false) +
                           " (name not verified; working directory '" + escaped(recorded_cwd) +
                           "')");
    }
    sentinel();
    expected.push_back(sentinels.back());
    std::vector<std::string> got = complaints();
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    stop();
}

}  // namespace
}  // namespace analysis_test
