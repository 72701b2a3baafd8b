// The resolver's ways to the real path of a written file, against a scratch
// tree whose identities the test takes with stat() itself, as the kernel
// would report them: which way names which name, what it remembers, and
// names and working directories as long as the kernel writes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/real_paths.h"
#include "audit/record_fields.h"
#include "case_name.h"
#include "scratch_directory.h"
#include "scratch_files.h"

namespace {

using quillward_test::scratch_directory;
using namespace scratch_files;

namespace fs = std::filesystem;

// A scratch tree with one watched root, "w":
//   w/a/b/e  w/a/b2/  w/real/inner/  w/real/e2  w/link -> real/inner
//   elsewhere/into -> ../w/a/b  outside/f  wx/ (its name begins with the root's)
class resolve_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        fs::create_directories(at("w/a/b"));
        fs::create_directories(at("w/a/b2"));
        fs::create_directories(at("w/real/inner"));
        fs::create_directories(at("elsewhere"));
        fs::create_directories(at("outside"));
        make_file(at("w/a/b/e"));
        make_file(at("w/real/e2"));
        make_file(at("outside/f"));
        fs::create_directory_symlink("real/inner", at("w/link"));
        fs::create_directory_symlink("../w/a/b", at("elsewhere/into"));
        fs::create_directories(at("wx"));
        root = at("w");
        roots[0] = root.c_str();
        resolver_init(resolver, roots, 1);
    }
    void TearDown() override { resolver_finish(resolver); }

    std::string at(const std::string& below) const { return scratch / below; }

    // `written` with a leading '@' standing for the scratch directory.
    std::string named(const char* written) const
    {
        return written[0] == '@' ? scratch.path() + (written + 1) : written;
    }

    // The result as a path below the scratch directory; "(null)" when none.
    std::string below_scratch(const owned_string& path) const
    {
        if (!path)
            return "(null)";
        std::string text = path.get();
        std::string prefix = scratch.path() + "/";
        return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
    }

    std::string created(const char* cwd, const char* written, const char* parent)
    {
        std::string cwd_path = cwd ? at(cwd) : "";
        return below_scratch(resolve_created(resolver, cwd ? cwd_path.c_str() : nullptr,
                                             named(written).c_str(),
                                             parent ? identity_at(at(parent)) : file_identity{}));
    }

    std::string existing(const char* cwd, const char* written, const char* file)
    {
        std::string cwd_path = cwd ? at(cwd) : "";
        return below_scratch(resolve_existing(resolver, cwd ? cwd_path.c_str() : nullptr,
                                              named(written).c_str(),
                                              file ? identity_at(at(file)) : file_identity{}));
    }

    scratch_directory scratch;
    std::string root;
    const char* roots[1] = {};
    path_resolver resolver;
};

using count = unsigned long long resolver_counts::*;

struct resolve_case {
    const char* name;
    bool created;
    const char* cwd;       // below the scratch; null: no working directory sent
    const char* written;   // the record's name; a leading '@' is the scratch directory
    const char* identity;  // below the scratch: the parent (created) or the file; null: none
    const char* expected;  // below the scratch, or "(null)"
    count way;             // the count that must have gone up, and no other
};

void PrintTo(const resolve_case& c, std::ostream* out)
{
    *out << c.name;
}

class resolve_names : public resolve_fixture, public ::testing::WithParamInterface<resolve_case> {};

TEST_P(resolve_names, path_and_way)
{
    const resolve_case& c = GetParam();
    std::string got = c.created ? created(c.cwd, c.written, c.identity)
                                : existing(c.cwd, c.written, c.identity);
    EXPECT_EQ(got, c.expected);
    const count ways[] = {&resolver_counts::fast,   &resolver_counts::verified,
                          &resolver_counts::physical, &resolver_counts::cached,
                          &resolver_counts::searched, &resolver_counts::unresolved};
    for (count way : ways)
        EXPECT_EQ(counts_of(resolver).*way, way == c.way ? 1u : 0u);
}

const resolve_case resolve_cases[] = {
    {"absolute_clean", true, "elsewhere", "@/w/a/b/new", "w/a/b", "w/a/b/new",
     &resolver_counts::fast},
    {"absolute_clean_existing", false, nullptr, "@/w/a/b/e", "w/a/b/e", "w/a/b/e",
     &resolver_counts::fast},
    {"absolute_symlink_kept", true, nullptr, "@/w/link/new", "w/real/inner", "w/link/new",
     &resolver_counts::fast},
    {"dot", true, nullptr, "@/w/a/./b/new", "w/a/b", "w/a/b/new", &resolver_counts::verified},
    {"dot_dot", true, nullptr, "@/w/a/b2/../b/new", "w/a/b", "w/a/b/new",
     &resolver_counts::verified},
    {"double_slash", true, nullptr, "@//w//a/b//new", "w/a/b", "w/a/b/new",
     &resolver_counts::verified},
    {"trailing_slash", false, nullptr, "@/w/a/b/e/", "w/a/b/e", "w/a/b/e",
     &resolver_counts::verified},
    {"relative_to_cwd", true, "w/a", "b/new", "w/a/b", "w/a/b/new", &resolver_counts::verified},
    {"relative_dot_dot_existing", false, "w/a/b", ".././b/e", "w/a/b/e", "w/a/b/e",
     &resolver_counts::verified},
    {"relative_symlink_kept", true, "w", "link/new", "w/real/inner", "w/link/new",
     &resolver_counts::verified},
    {"dirfd_single_component", true, "elsewhere", "new", "w/a/b", "w/a/b/new",
     &resolver_counts::searched},
    {"dirfd_without_cwd", true, nullptr, "new", "w/a/b", "w/a/b/new",
     &resolver_counts::searched},
    {"dirfd_with_directory_part", true, "elsewhere", "b/new", "w/a/b", "w/a/b/new",
     &resolver_counts::searched},
    {"dirfd_existing", false, "elsewhere", "e", "w/a/b/e", "w/a/b/e", &resolver_counts::searched},
    {"dirfd_existing_with_directory_part", false, "elsewhere", "b/e", "w/a/b/e", "w/a/b/e",
     &resolver_counts::searched},
    {"dot_dot_through_symlink", true, "w", "link/../new", "w/real", "w/real/new",
     &resolver_counts::physical},
    {"dot_dot_through_symlink_existing", false, "w", "link/../e2", "w/real/e2", "w/real/e2",
     &resolver_counts::physical},
    {"parent_outside_roots", true, "elsewhere", "new", "outside", "(null)",
     &resolver_counts::unresolved},
    {"file_outside_roots", false, "elsewhere", "f", "outside/f", "(null)",
     &resolver_counts::unresolved},
    {"no_identity", true, "w/a", "b/new", nullptr, "(null)", &resolver_counts::unresolved},
    // A name outside the watched tree is no path for it, however cheap: a
    // name through a symbolic link into the tree is found by its identity.
    {"absolute_through_link_into_tree", true, nullptr, "@/elsewhere/into/new", "w/a/b",
     "w/a/b/new", &resolver_counts::searched},
    {"absolute_through_link_into_tree_existing", false, nullptr, "@/elsewhere/into/e", "w/a/b/e",
     "w/a/b/e", &resolver_counts::searched},
    {"relative_through_link_into_tree", true, "elsewhere", "into/new", "w/a/b", "w/a/b/new",
     &resolver_counts::searched},
    {"absolute_outside_roots", false, nullptr, "@/outside/f", "outside/f", "(null)",
     &resolver_counts::unresolved},
    {"root_name_as_prefix", true, nullptr, "@/wx/new", "wx", "(null)", &resolver_counts::unresolved},
    {"dot_dot_out_of_the_root", false, "w", "../outside/f", "outside/f", "(null)",
     &resolver_counts::unresolved},
};

INSTANTIATE_TEST_SUITE_P(names, resolve_names, ::testing::ValuesIn(resolve_cases), case_name());

using resolve_sequence = resolve_fixture;

// Names relative to one directory descriptor: the first search teaches the
// resolver the directory and the one it was relative to; a renamed
// directory is searched for again.
TEST_F(resolve_sequence, remembered_directories)
{
    EXPECT_EQ(created("elsewhere", "b/new", "w/a/b"), "w/a/b/new");
    EXPECT_EQ(created("elsewhere", "other", "w/a/b"), "w/a/b/other");
    EXPECT_EQ(created("elsewhere", "b2/new", "w/a/b2"), "w/a/b2/new");
    make_file(at("w/a/b2/e3"));
    EXPECT_EQ(existing("elsewhere", "e3", "w/a/b2/e3"), "w/a/b2/e3");
    EXPECT_EQ(existing(nullptr, "b/e", "w/a/b/e"), "w/a/b/e");
    EXPECT_EQ(counts_of(resolver).searched, 1u);
    EXPECT_EQ(counts_of(resolver).cached, 4u);

    fs::rename(at("w/a/b"), at("w/a/moved"));
    EXPECT_EQ(created("elsewhere", "new", "w/a/moved"), "w/a/moved/new");
    EXPECT_EQ(counts_of(resolver).searched, 2u);
    EXPECT_EQ(counts_of(resolver).unresolved, 0u);
}

// An existing file checked at its path a moment ago, then renamed into
// another directory and replaced at its old path by another file: a write
// to it through a descriptor of its new directory, with the same relative
// name, is named by where it is, not by where it was checked.
TEST_F(resolve_sequence, renamed_file_not_named_by_its_old_path)
{
    EXPECT_EQ(existing("w/a/b", "e", "w/a/b/e"), "w/a/b/e");
    fs::rename(at("w/a/b/e"), at("w/a/b2/e"));
    make_file(at("w/a/b/e"));
    EXPECT_EQ(existing("w/a/b", "e", "w/a/b2/e"), "w/a/b2/e");
    EXPECT_EQ(counts_of(resolver).verified, 1u);
    EXPECT_EQ(counts_of(resolver).recent, 0u);
    EXPECT_EQ(counts_of(resolver).searched, 1u);
}

// Where openat2 is refused, the search opens one component at a time and
// finds the same directories.
TEST_F(resolve_sequence, found_with_plain_opens)
{
    resolver_init(resolver, roots, 1, resolver_settings{.plain_opens = true});
    EXPECT_EQ(created("elsewhere", "new", "w/a/b"), "w/a/b/new");
    EXPECT_EQ(existing("elsewhere", "e2", "w/real/e2"), "w/real/e2");
    EXPECT_EQ(created("elsewhere", "new", "w/real/inner"), "w/real/inner/new");
    EXPECT_EQ(counts_of(resolver).searched, 3u);
}

// An identity that is nowhere below the roots is searched for once, until
// the lifetime of an unfound identity has passed in resolutions.
TEST_F(resolve_sequence, unfound_searched_once)
{
    EXPECT_EQ(created("elsewhere", "new", "outside"), "(null)");
    EXPECT_EQ(created("elsewhere", "new", "outside"), "(null)");
    EXPECT_EQ(existing("elsewhere", "f", "outside/f"), "(null)");
    EXPECT_EQ(existing("elsewhere", "f", "outside/f"), "(null)");
    EXPECT_EQ(counts_of(resolver).searches, 2u);
    EXPECT_EQ(counts_of(resolver).unresolved, 4u);
    std::string absolute = at("w/a/b/new");
    for (unsigned long long i = 0; i < memory_sizes{}.unfound_lifetime; ++i)
        resolve_created(resolver, nullptr, absolute.c_str(), {});
    EXPECT_EQ(created("elsewhere", "new", "outside"), "(null)");
    EXPECT_EQ(counts_of(resolver).searches, 3u);
}

// Working directories and names as long as the kernel writes them (a
// working directory of up to PATH_MAX + 10 bytes, a name of up to
// PATH_MAX - 1), and longer: every join stays within its buffer, and a name
// relative to a working directory of PATH_MAX bytes or more is left to the
// caller's fallback, counted, without a search. Below a shorter one, a
// joined path too long to verify leaves the file to the search, which finds
// it by its identity.
struct long_case {
    const char* name;
    bool created;
    std::size_t cwd_length;   // the working directory: w/a/b, then 255-byte components
    const char* shape;        // of the name, see long_name()
    std::size_t name_length;  // the name's length
    count way;                // verified or searched: to w/a/b/e (existing) or
                              // w/a/b/new (created); else unresolved
    bool long_cwd;            // counted as below a long working directory
};

void PrintTo(const long_case& c, std::ostream* out)
{
    *out << c.name;
}

class long_paths : public resolve_fixture, public ::testing::WithParamInterface<long_case> {
protected:
    // `base` made `length` bytes long with components of at most 255 bytes
    // (none of which exist); returns how many were added.
    static int pad_directory(std::string& base, std::size_t length)
    {
        int added = 0;
        while (base.size() < length) {
            std::size_t component = std::min<std::size_t>(255, length - base.size() - 1);
            if (component == 0) {  // one byte left: lengthen the last component instead
                base.back() = 'c';
                base += 'c';
                break;
            }
            base += "/" + std::string(component, 'c');
            ++added;
        }
        return added;
    }

    // The name, `length` bytes:
    //   "up": "./" repeated, then one ".." per padding component, then the
    //         last component ("e" or "new"): the lexical form leads back to w/a/b;
    //   "down": 255-byte components below the working directory that do not
    //         exist, then the last component (only the search finds it);
    //   "up_and_down": "x/.." pairs of 255-byte x, then as "up".
    static std::string long_name(const char* shape, std::size_t length, int ups, const char* last)
    {
        std::string_view kind = shape;
        std::string tail;
        for (int i = 0; i < ups && kind != "down"; ++i)
            tail += "../";
        tail += last;
        std::string name;
        if (kind == "down") {
            while (name.size() + tail.size() < length) {
                std::size_t room = length - tail.size() - name.size();
                std::size_t component = std::min<std::size_t>(255, room - 1);
                name += std::string(component == 0 ? 1 : component, 'n') + "/";
            }
            name += tail;
            name.resize(length, 'n');
            return name;
        }
        std::string unit = kind == "up_and_down" ? std::string(253, 'x') + "/../" : "./";
        while (name.size() + unit.size() + tail.size() <= length)
            name += unit;
        while (name.size() + tail.size() + 2 <= length)
            name += "./";
        if (name.size() + tail.size() < length)
            name += "/";  // a doubled slash for the last odd byte
        return name + tail;
    }
};

TEST_P(long_paths, bounded_join)
{
    const long_case& c = GetParam();
    std::string cwd = at("w/a/b");
    ASSERT_LT(cwd.size(), 200u);
    int ups = pad_directory(cwd, c.cwd_length);
    ASSERT_EQ(cwd.size(), c.cwd_length);
    const char* last = c.created ? "new" : "e";
    std::string written = long_name(c.shape, c.name_length, ups, last);
    ASSERT_EQ(written.size(), c.name_length);
    owned_string got = c.created ? resolve_created(resolver, cwd.c_str(), written.c_str(),
                                                   identity_at(at("w/a/b")))
                                 : resolve_existing(resolver, cwd.c_str(), written.c_str(),
                                                    identity_at(at("w/a/b/e")));
    if (c.way != &resolver_counts::unresolved) {
        EXPECT_EQ(below_scratch(got), c.created ? "w/a/b/new" : "w/a/b/e");
        EXPECT_EQ(counts_of(resolver).*c.way, 1u);
    } else {
        EXPECT_EQ(got, nullptr) << got.get();
        EXPECT_EQ(counts_of(resolver).unresolved, 1u);
    }
    EXPECT_EQ(counts_of(resolver).long_working_directory, c.long_cwd ? 1u : 0u);
    if (c.long_cwd) {
        EXPECT_EQ(counts_of(resolver).searches, 0u);
    }
}

constexpr std::size_t longest_cwd = PATH_MAX + 10;  // the kernel's buffer, less its zero

const long_case long_cases[] = {
    {"cwd_below_path_max_up", false, PATH_MAX - 1, "up", PATH_MAX - 1,
     &resolver_counts::verified, false},
    {"cwd_below_path_max_up_created", true, PATH_MAX - 1, "up", PATH_MAX - 1,
     &resolver_counts::verified, false},
    {"cwd_below_path_max_up_and_down", false, PATH_MAX - 1, "up_and_down", PATH_MAX - 1,
     &resolver_counts::verified, false},
    {"cwd_below_path_max_down", false, PATH_MAX - 1, "down", PATH_MAX - 1,
     &resolver_counts::searched, false},
    {"cwd_below_path_max_down_created", true, PATH_MAX - 1, "down", PATH_MAX - 1,
     &resolver_counts::searched, false},
    {"cwd_path_max_up", false, PATH_MAX, "up", PATH_MAX - 1, &resolver_counts::unresolved, true},
    {"cwd_path_max_down", false, PATH_MAX, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_path_max_down_created", true, PATH_MAX, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_longest_up", false, longest_cwd, "up", PATH_MAX - 1, &resolver_counts::unresolved, true},
    {"cwd_longest_down", false, longest_cwd, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_longest_down_created", true, longest_cwd, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_longest_up_and_down", false, longest_cwd, "up_and_down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_longest_short_name", false, longest_cwd, "down", 300, &resolver_counts::unresolved, true},
    // Longer than the kernel writes: still within the buffers.
    {"cwd_three_path_max", false, 3 * PATH_MAX, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"name_two_path_max_down", false, PATH_MAX - 1, "down", 2 * PATH_MAX,
     &resolver_counts::searched, false},
    {"name_two_path_max_up", false, PATH_MAX - 1, "up", 2 * PATH_MAX,
     &resolver_counts::verified, false},
    {"name_two_path_max_created", true, PATH_MAX - 1, "down", 2 * PATH_MAX,
     &resolver_counts::searched, false},
};

INSTANTIATE_TEST_SUITE_P(lengths, long_paths, ::testing::ValuesIn(long_cases), case_name());

// A working directory longer than the kernel writes is "<too_long>" in its
// record: the same as a long one.
TEST_F(resolve_sequence, working_directory_too_long_for_the_record)
{
    EXPECT_EQ(resolve_existing(resolver, "<too_long>", "e", identity_at(at("w/a/b/e"))), nullptr);
    EXPECT_EQ(resolve_created(resolver, "<too_long>", "b/new", identity_at(at("w/a/b"))), nullptr);
    EXPECT_EQ(counts_of(resolver).long_working_directory, 2u);
    EXPECT_EQ(counts_of(resolver).unresolved, 2u);
    EXPECT_EQ(counts_of(resolver).searches, 0u);
    // An empty one is no working directory at all: the search finds the file.
    EXPECT_EQ(below_scratch(resolve_existing(resolver, "", "e", identity_at(at("w/a/b/e")))),
              "w/a/b/e");
    EXPECT_EQ(counts_of(resolver).long_working_directory, 2u);
    // An absolute name does not depend on it.
    std::string absolute = at("w/a/b/e");
    owned_string got = resolve_existing(resolver, "<too_long>", absolute.c_str(),
                                        identity_at(absolute));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got.get()), absolute);
    EXPECT_EQ(counts_of(resolver).long_working_directory, 2u);
}

}  // namespace
