// The bounds of the search below the watched roots, seen through the
// resolver: the budget of all searches in a second, a flood of identities
// that are nowhere, and trees made to lead the search out, round or on.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/real_paths.h"
#include "analysis/tree_search.h"
#include "case_name.h"
#include "fake_clock.h"
#include "scratch_directory.h"
#include "scratch_files.h"

namespace {

using quillward_test::scratch_directory;
using namespace scratch_files;

namespace fs = std::filesystem;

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

    owned_string find(path_resolver& resolver, const std::string& parent, long long uid = 0)
    {
        return resolve_created(resolver,
                               {.name = "new", .identity = identity_at(parent), .uid = uid});
    }

    resolver_settings with_bounds(search_bounds bounds)
    {
        return {.search = bounds, .clock = &clock.clock};
    }

    // Moves only when the test moves it, so that no second of the budget
    // ends in the middle of a test.
    quillward_test::fake_clock clock;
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
    resolver_init(resolver, roots, 1, with_bounds(bounds));
    // Not found: 7 of the 10 directories.
    EXPECT_EQ(find(resolver, scratch / "outside"), nullptr);
    EXPECT_EQ(counts_of(resolver).last_search_directories, 7u);
    EXPECT_EQ(counts_of(resolver).over_budget, 0u);
    // Stopped where the budget ends, 3 directories in: not taken as unfindable.
    EXPECT_EQ(find(resolver, target), nullptr);
    EXPECT_EQ(counts_of(resolver).last_search_directories, 3u);
    EXPECT_EQ(counts_of(resolver).over_budget, 1u);
    // Nothing left: no search.
    EXPECT_EQ(find(resolver, target), nullptr);
    EXPECT_EQ(counts_of(resolver).searches, 2u);
    EXPECT_EQ(counts_of(resolver).over_budget, 2u);
    // Known as unfound: neither a search nor the budget.
    EXPECT_EQ(find(resolver, scratch / "outside"), nullptr);
    EXPECT_EQ(counts_of(resolver).over_budget, 2u);
    EXPECT_EQ(counts_of(resolver).unresolved, 4u);
    // A second later the budget is whole again.
    clock.advance_ms(1000);
    owned_string found = find(resolver, target);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found.get()), target + "/new");
    EXPECT_EQ(counts_of(resolver).searches, 3u);
    EXPECT_EQ(counts_of(resolver).last_search_directories, 6u);
    EXPECT_EQ(counts_of(resolver).searched, 1u);
    resolver_finish(resolver);
}

TEST_F(search_budget, entries_per_second)
{
    path_resolver resolver;
    search_bounds bounds;
    bounds.entries_per_second = 5;  // each directory has '.', '..' and one more
    resolver_init(resolver, roots, 1, with_bounds(bounds));
    EXPECT_EQ(find(resolver, target), nullptr);
    EXPECT_EQ(counts_of(resolver).last_search_entries, 5u);
    EXPECT_EQ(find(resolver, target), nullptr);
    EXPECT_EQ(counts_of(resolver).searches, 1u);
    EXPECT_EQ(counts_of(resolver).over_budget, 2u);
    clock.advance_ms(1000);
    EXPECT_EQ(find(resolver, target), nullptr);  // 5 entries a second do not reach it
    EXPECT_EQ(counts_of(resolver).searches, 2u);
    EXPECT_EQ(counts_of(resolver).over_budget, 3u);
    resolver_finish(resolver);
}

// Each user's searches have a budget of their own: one user's flood leaves
// another's search whole. Beyond the users whose budgets are kept, those
// searching in the same second share one more; a budget whose second is
// over goes to the next user who needs one.
TEST_F(search_budget, each_user_has_a_budget_of_their_own)
{
    path_resolver resolver;
    search_bounds bounds;
    bounds.directories_per_second = 10;
    resolver_init(resolver, roots, 1, with_bounds(bounds));
    // Directories that are nowhere below the root, each searched for once:
    // a whole search opens 7 directories.
    int fresh = 0;
    auto unfindable = [&](long long uid) {
        std::string away = scratch / ("outside/" + std::to_string(fresh++));
        fs::create_directories(away);
        EXPECT_EQ(find(resolver, away, uid), nullptr);
        return counts_of(resolver).over_budget;
    };
    constexpr long long flooder = 65534;
    EXPECT_EQ(unfindable(flooder), 0u);  // 7 of its 10
    EXPECT_EQ(unfindable(flooder), 1u);  // stopped 3 in
    EXPECT_EQ(unfindable(flooder), 2u);  // none left
    EXPECT_EQ(unfindable(0), 2u) << "root's own budget is whole";
    // Two more users fill the table; the ones beyond share the last budget.
    static_assert(SEARCH_BUDGET_USERS == 4);
    for (long long uid = 1; uid <= 2; ++uid)
        EXPECT_EQ(unfindable(uid), 2u) << uid;
    EXPECT_EQ(unfindable(1000), 2u);  // 7 of the shared 10
    EXPECT_EQ(unfindable(1001), 3u);  // stopped 3 in
    EXPECT_EQ(counts_of(resolver).searches, 7u);
    // Once a second is over, its budget goes to whoever searches next.
    clock.advance_ms(1000);
    EXPECT_EQ(unfindable(1001), 3u);
    EXPECT_EQ(unfindable(1002), 3u);
    EXPECT_EQ(unfindable(flooder), 3u);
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
    quillward_test::fake_clock clock;
    auto flood = [&](search_bounds bounds, resolver_counts& counts) {
        path_resolver resolver;
        resolver_init(resolver, roots, 1,
                      resolver_settings{.search = bounds, .clock = &clock.clock});
        auto started = std::chrono::steady_clock::now();
        for (file_identity identity : identities)
            EXPECT_EQ(resolve_created(resolver, {.name = "new", .identity = identity}), nullptr);
        auto took = std::chrono::steady_clock::now() - started;
        counts = counts_of(resolver);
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
        resolver_init(resolver, roots, 1,
                      resolver_settings{.search = c.bounds, .plain_opens = plain_opens});
        owned_string got =
            c.created ? resolve_created(resolver, {.name = "new", .identity = identity_at(target)})
                      : resolve_existing(resolver, {.name = "f", .identity = identity_at(target)});
        EXPECT_EQ(got, nullptr) << got.get();
        EXPECT_EQ(counts_of(resolver).searches, 1u);
        EXPECT_EQ(counts_of(resolver).last_search_directories, c.directories);
        EXPECT_LE(counts_of(resolver).last_search_directories,
                  static_cast<unsigned long long>(c.bounds.directories));
        EXPECT_LE(counts_of(resolver).last_search_entries,
                  static_cast<unsigned long long>(c.bounds.entries));
        EXPECT_EQ(counts_of(resolver).searches_cut_short, c.cut_short ? 1u : 0u);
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
