// Real paths of written files, resolved against a scratch tree whose
// identities the test takes with stat() itself, as the kernel would report
// them; hostile trees check that the search keeps to its bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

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
