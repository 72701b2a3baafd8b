// Real paths of written files, resolved against a scratch tree whose
// identities the test takes with stat() itself, as the kernel would report
// them; hostile trees check that the search keeps to its bounds.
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

namespace {

using quillward_test::scratch_directory;

namespace fs = std::filesystem;

file_identity identity_at(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino, true};
}

void make_file(const std::string& path)
{
    std::ofstream(path) << "x";
}

// Identities from path records.

struct identity_case {
    const char* name;
    std::string record;
    file_identity expected;
};

void PrintTo(const identity_case& c, std::ostream* out)
{
    *out << c.name;
}

class real_paths_identity : public ::testing::TestWithParam<identity_case> {};

TEST_P(real_paths_identity, from_record)
{
    const identity_case& c = GetParam();
    file_identity got = path_record_identity(c.record);
    EXPECT_EQ(got.known, c.expected.known);
    EXPECT_EQ(got.device, c.expected.device);
    EXPECT_EQ(got.inode, c.expected.inode);
}

const std::string stamp = "audit(1797960146.594:3141): item=1 name=\"sub/../f\" ";
const std::string rest = " mode=0100644 ouid=0 ogid=0 rdev=00:00 nametype=CREATE cap_fp=0";

const identity_case identity_cases[] = {
    {"quoted_name", stamp + "inode=1234 dev=fe:00" + rest, {makedev(0xfe, 0), 1234, true}},
    {"wide_numbers", stamp + "inode=18446744073709551615 dev=103:1a" + rest,
     {makedev(0x103, 0x1a), 18446744073709551615ull, true}},
    {"hex_name", "audit(1.2:3): item=0 name=2F746D70 inode=7 dev=08:01 mode=040755",
     {makedev(8, 1), 7, true}},
    {"no_inode", stamp + "dev=fe:00" + rest, {}},
    {"no_device", stamp + "inode=1234" + rest, {}},
    {"only_rdev", stamp + "inode=1234 r" + rest.substr(1), {}},
    {"device_without_colon", stamp + "inode=1234 dev=fe00" + rest, {}},
    {"device_not_hex", stamp + "inode=1234 dev=zz:00" + rest, {}},
    {"inode_not_decimal", stamp + "inode=12a4 dev=fe:00" + rest, {}},
    {"negative_inode", stamp + "inode=-1 dev=fe:00" + rest, {}},
};

INSTANTIATE_TEST_SUITE_P(records, real_paths_identity, ::testing::ValuesIn(identity_cases),
                         case_name());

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
        EXPECT_EQ(resolver.counts.*way, way == c.way ? 1u : 0u);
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
    EXPECT_EQ(resolver.counts.searched, 1u);
    EXPECT_EQ(resolver.counts.cached, 4u);

    fs::rename(at("w/a/b"), at("w/a/moved"));
    EXPECT_EQ(created("elsewhere", "new", "w/a/moved"), "w/a/moved/new");
    EXPECT_EQ(resolver.counts.searched, 2u);
    EXPECT_EQ(resolver.counts.unresolved, 0u);
}

// Where openat2 is refused, the search opens one component at a time and
// finds the same directories.
TEST_F(resolve_sequence, found_with_plain_opens)
{
    resolver.plain_opens = true;
    EXPECT_EQ(created("elsewhere", "new", "w/a/b"), "w/a/b/new");
    EXPECT_EQ(existing("elsewhere", "e2", "w/real/e2"), "w/real/e2");
    EXPECT_EQ(created("elsewhere", "new", "w/real/inner"), "w/real/inner/new");
    EXPECT_EQ(resolver.counts.searched, 3u);
}

// An identity that is nowhere below the roots is searched for once, until
// UNFOUND_LIFETIME resolutions have passed.
TEST_F(resolve_sequence, unfound_searched_once)
{
    EXPECT_EQ(created("elsewhere", "new", "outside"), "(null)");
    EXPECT_EQ(created("elsewhere", "new", "outside"), "(null)");
    EXPECT_EQ(existing("elsewhere", "f", "outside/f"), "(null)");
    EXPECT_EQ(existing("elsewhere", "f", "outside/f"), "(null)");
    EXPECT_EQ(resolver.counts.searches, 2u);
    EXPECT_EQ(resolver.counts.unresolved, 4u);
    std::string absolute = at("w/a/b/new");
    for (unsigned long long i = 0; i < UNFOUND_LIFETIME; ++i)
        resolve_created(resolver, nullptr, absolute.c_str(), {});
    EXPECT_EQ(created("elsewhere", "new", "outside"), "(null)");
    EXPECT_EQ(resolver.counts.searches, 3u);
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
        EXPECT_EQ(resolver.counts.*c.way, 1u);
    } else {
        EXPECT_EQ(got, nullptr) << got.get();
        EXPECT_EQ(resolver.counts.unresolved, 1u);
    }
    EXPECT_EQ(resolver.counts.long_working_directory, c.long_cwd ? 1u : 0u);
    if (c.long_cwd) {
        EXPECT_EQ(resolver.counts.searches, 0u);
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
    EXPECT_EQ(resolver.counts.long_working_directory, 2u);
    EXPECT_EQ(resolver.counts.unresolved, 2u);
    EXPECT_EQ(resolver.counts.searches, 0u);
    // An empty one is no working directory at all: the search finds the file.
    EXPECT_EQ(below_scratch(resolve_existing(resolver, "", "e", identity_at(at("w/a/b/e")))),
              "w/a/b/e");
    EXPECT_EQ(resolver.counts.long_working_directory, 2u);
    // An absolute name does not depend on it.
    std::string absolute = at("w/a/b/e");
    owned_string got = resolve_existing(resolver, "<too_long>", absolute.c_str(),
                                        identity_at(absolute));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got.get()), absolute);
    EXPECT_EQ(resolver.counts.long_working_directory, 2u);
}

// The budget of all searches in a second: h/d/d/d/d/d/t, a search that
// finds t opens 6 directories, one that finds nothing 7.
class search_budget : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        root = scratch / "h";
        std::string path = root;
        for (int i = 0; i < 5; ++i)
            path += "/d";
        target = path + "/t";
        fs::create_directories(target);
        fs::create_directories(scratch / "outside");
        roots[0] = root.c_str();
    }

    owned_string find(path_resolver& resolver, const std::string& parent)
    {
        return resolve_created(resolver, nullptr, "new", identity_at(parent));
    }

    scratch_directory scratch;
    std::string root;
    std::string target;
    const char* roots[1] = {};
};

TEST_F(search_budget, directories_per_second)
{
    path_resolver resolver;
    search_bounds bounds;
    bounds.directories_per_second = 10;
    resolver_init(resolver, roots, 1, bounds);
    // Not found: 7 of the 10 directories.
    EXPECT_EQ(find(resolver, scratch / "outside"), nullptr);
    EXPECT_EQ(resolver.counts.last_search_directories, 7u);
    EXPECT_EQ(resolver.counts.over_budget, 0u);
    // Stopped where the budget ends, 3 directories in: not taken as unfindable.
    EXPECT_EQ(find(resolver, target), nullptr);
    EXPECT_EQ(resolver.counts.last_search_directories, 3u);
    EXPECT_EQ(resolver.counts.over_budget, 1u);
    // Nothing left: no search.
    EXPECT_EQ(find(resolver, target), nullptr);
    EXPECT_EQ(resolver.counts.searches, 2u);
    EXPECT_EQ(resolver.counts.over_budget, 2u);
    // Known as unfound: neither a search nor the budget.
    EXPECT_EQ(find(resolver, scratch / "outside"), nullptr);
    EXPECT_EQ(resolver.counts.over_budget, 2u);
    EXPECT_EQ(resolver.counts.unresolved, 4u);
    // A second later the budget is whole again.
    resolver.budget_started_ms -= 1000;
    owned_string found = find(resolver, target);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found.get()), target + "/new");
    EXPECT_EQ(resolver.counts.searches, 3u);
    EXPECT_EQ(resolver.counts.last_search_directories, 6u);
    EXPECT_EQ(resolver.counts.searched, 1u);
    resolver_finish(resolver);
}

TEST_F(search_budget, entries_per_second)
{
    path_resolver resolver;
    search_bounds bounds;
    bounds.entries_per_second = 5;  // each directory has '.', '..' and one more
    resolver_init(resolver, roots, 1, bounds);
    EXPECT_EQ(find(resolver, target), nullptr);
    EXPECT_EQ(resolver.counts.last_search_entries, 5u);
    EXPECT_EQ(find(resolver, target), nullptr);
    EXPECT_EQ(resolver.counts.searches, 1u);
    EXPECT_EQ(resolver.counts.over_budget, 2u);
    resolver.budget_started_ms -= 1000;
    EXPECT_EQ(find(resolver, target), nullptr);  // 5 entries a second do not reach it
    EXPECT_EQ(resolver.counts.searches, 2u);
    EXPECT_EQ(resolver.counts.over_budget, 3u);
    resolver_finish(resolver);
}

// A flood of fresh identities none of which is below the root (a new
// directory per call, moved away before its records are read): each would
// need a search of the whole tree. With the budget, the directories opened
// in the second stay within it; the figures compare the time without it.
TEST(search_flood, held_by_the_budget)
{
    scratch_directory scratch;
    ASSERT_TRUE(scratch.ok());
    std::string root = scratch / "h";
    constexpr int tree_directories = 600;
    for (int i = 0; i < tree_directories; ++i)
        fs::create_directories(root + "/" + std::to_string(i));
    constexpr int fresh = 50;
    std::vector<file_identity> identities;
    for (int i = 0; i < fresh; ++i) {
        std::string away = scratch / ("away" + std::to_string(i));
        fs::create_directories(away);
        identities.push_back(identity_at(away));
    }
    const char* roots[] = {root.c_str()};
    auto flood = [&](search_bounds bounds, resolver_counts& counts) {
        path_resolver resolver;
        resolver_init(resolver, roots, 1, bounds);
        auto started = std::chrono::steady_clock::now();
        for (file_identity identity : identities)
            EXPECT_EQ(resolve_created(resolver, nullptr, "new", identity), nullptr);
        auto took = std::chrono::steady_clock::now() - started;
        counts = resolver.counts;
        EXPECT_EQ(counts.unresolved, static_cast<unsigned long long>(fresh));
        resolver_finish(resolver);
        return std::chrono::duration<double, std::milli>(took).count();
    };
    resolver_counts held;
    double with_budget = flood(search_bounds{}, held);
    // 601 directories a search: six whole searches and part of a seventh.
    constexpr int per_search = tree_directories + 1;
    constexpr int whole = search_bounds{}.directories_per_second / per_search;
    EXPECT_EQ(held.searches, static_cast<unsigned long long>(whole + 1));
    EXPECT_EQ(held.over_budget, static_cast<unsigned long long>(fresh - whole));
    search_bounds unlimited;
    unlimited.directories_per_second = unlimited.entries_per_second = INT_MAX;
    resolver_counts all;
    double without_budget = flood(unlimited, all);
    EXPECT_EQ(all.searches, static_cast<unsigned long long>(fresh));
    EXPECT_EQ(all.over_budget, 0u);
    std::printf("[figures] %d fresh unfindable identities below %d directories: %llu searches in "
                "%.1f ms with the budget, %llu in %.1f ms without\n",
                fresh, per_search, held.searches, with_budget, all.searches, without_budget);
}

// One search at the bounds fits in a quiet second: the budget cuts floods,
// never a single search.
static_assert(search_bounds{}.directories_per_second >= search_bounds{}.directories);
static_assert(search_bounds{}.entries_per_second >= search_bounds{}.entries);

// Trees made by someone who wants the search to leave the root, loop, or
// never end. The target is never found; what the search read is bounded.
struct hostile_case {
    const char* name;
    void (*build)(const std::string& root, const std::string& outside);
    bool created;
    const char* target;  // the parent (created) or the file; '@' is the outside directory
    search_bounds bounds;
    unsigned long long directories;  // what the search opens
    bool cut_short;
};

void PrintTo(const hostile_case& c, std::ostream* out)
{
    *out << c.name;
}

class hostile_trees : public ::testing::TestWithParam<hostile_case> {};

TEST_P(hostile_trees, search_stays_bounded)
{
    const hostile_case& c = GetParam();
    scratch_directory scratch;
    ASSERT_TRUE(scratch.ok());
    std::string root = scratch / "h";
    std::string outside = scratch / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    make_file(outside + "/f");
    c.build(root, outside);
    const char* roots[] = {root.c_str()};
    std::string target = c.target[0] == '@' ? outside + (c.target + 1) : root + "/" + c.target;
    // Directories opened with openat2, then one component at a time as
    // where openat2 is refused.
    for (bool plain_opens : {false, true}) {
        SCOPED_TRACE(plain_opens ? "one component at a time" : "openat2");
        path_resolver resolver;
        resolver_init(resolver, roots, 1, c.bounds);
        resolver.plain_opens = plain_opens;
        owned_string got = c.created
                               ? resolve_created(resolver, nullptr, "new", identity_at(target))
                               : resolve_existing(resolver, nullptr, "f", identity_at(target));
        EXPECT_EQ(got, nullptr) << got.get();
        EXPECT_EQ(resolver.counts.searches, 1u);
        EXPECT_EQ(resolver.counts.last_search_directories, c.directories);
        EXPECT_LE(resolver.counts.last_search_directories,
                  static_cast<unsigned long long>(c.bounds.directories));
        EXPECT_LE(resolver.counts.last_search_entries,
                  static_cast<unsigned long long>(c.bounds.entries));
        EXPECT_EQ(resolver.counts.searches_cut_short, c.cut_short ? 1u : 0u);
        resolver_finish(resolver);
    }
}

void links_out(const std::string& root, const std::string& outside)
{
    fs::create_directories(root + "/d");
    fs::create_directory_symlink("/", root + "/up");
    fs::create_directory_symlink(outside, root + "/d/out");
    fs::create_directory_symlink("../..", root + "/d/back");
    fs::create_symlink(outside + "/f", root + "/f");
}

void link_loops(const std::string& root, const std::string&)
{
    fs::create_directories(root + "/d");
    fs::create_directory_symlink("..", root + "/d/parent");
    fs::create_directory_symlink(".", root + "/d/self");
    fs::create_symlink("y", root + "/x");
    fs::create_symlink("x", root + "/y");
}

// h/d/d/... twenty deep, the target at the bottom.
void deep_chain(const std::string& root, const std::string&)
{
    std::string path = root;
    for (int i = 0; i < 20; ++i)
        path += "/d";
    fs::create_directories(path);
}

// Ten directories, each with a directory below it holding the target's
// parent: more directories than the bound lets the search open.
void many_directories(const std::string& root, const std::string&)
{
    for (int i = 0; i < 10; ++i)
        fs::create_directories(root + "/" + std::to_string(i) + "/c/g");
}

// One directory of three hundred files and the way to the target.
void wide_directory(const std::string& root, const std::string&)
{
    fs::create_directories(root + "/big/sub/t");
    for (int i = 0; i < 300; ++i)
        make_file(root + "/big/" + std::to_string(i));
}

const std::string deep_target = [] {
    std::string path = "d";
    for (int i = 1; i < 20; ++i)
        path += "/d";
    return path;
}();

const hostile_case hostile_cases[] = {
    {"links_out_created", links_out, true, "@", {}, 2, false},
    {"links_out_existing", links_out, false, "@/f", {}, 2, false},
    {"link_loops", link_loops, true, "@", {}, 2, false},
    {"deeper_than_bound", deep_chain, true, deep_target.c_str(), {}, 17, true},
    {"more_directories_than_bound", many_directories, true, "9/c/g", {16, 8, 131072}, 8, true},
    {"wider_than_bound", wide_directory, true, "big/sub/t", {16, 4096, 100}, 2, true},
};

INSTANTIATE_TEST_SUITE_P(trees, hostile_trees, ::testing::ValuesIn(hostile_cases), case_name());

}  // namespace
