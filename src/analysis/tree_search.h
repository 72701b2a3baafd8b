// A bounded breadth-first search below the watched roots for a file of a
// given identity: the last way to name a file whose name is relative to a
// directory descriptor not seen before.
//
// It follows no symbolic link (every directory is opened beneath its root
// with links refused), so it never leaves the watched trees through one and
// never loops through one; it visits at most `directories` directories no
// deeper than `depth` below a root, reads at most `entries` entries, and
// builds no path of PATH_MAX bytes or more, so a bind mount that loops is cut
// short too. Anyone who can write below a watched directory chooses the
// names, the links and the depth there; what they can cause is a fallback,
// not a path outside the trees, a loop or unbounded work.
//
// The budget of each user's searches together (the user whose write needs
// the search, by the uid its call's records give): at most
// `directories_per_second` directories opened and `entries_per_second`
// entries read in each second of the clock the caller gives (a second begins
// at the user's first search made once the one before is over); beyond it no
// search is made for that user, or the one under way stops where the budget
// ends, so that one writer cannot make the daemon fall behind everyone
// else's writes, nor spend the budget of another user's. The budgets of
// SEARCH_BUDGET_USERS users are kept at a time; a user without one takes a
// free one, or one whose second is over (whose budget a new second would
// give back whole anyway); when every one is in its second, the users beyond
// share one more budget. All searches together thus open at most
// (SEARCH_BUDGET_USERS + 1) times the budget in a second.
//
// Memory: one search space (directories * (NAME_MAX + 16) bytes plus 36 KiB)
// allocated at the first search and kept, and the budgets' small table.
#pragma once

#include <memory>
#include <string_view>

#include "analysis/lexical_paths.h"
#include "audit/record_fields.h"
#include "common/mount_devices.h"

struct search_bounds {
    int depth = 16;           // levels below a root
    int directories = 4096;   // directories opened per search
    int entries = 131072;     // directory entries read per search
    // The budget of all searches in one second: the bounds of one search, so
    // that a search is never cut by it in a quiet second and a flood forces
    // at most one search at the bounds per second.
    int directories_per_second = 4096;
    int entries_per_second = 131072;
};

struct search_space;

// Users whose searches have a budget of their own at a time.
constexpr int SEARCH_BUDGET_USERS = 4;

// One user's budget in its second: when the second began (-1: free), and
// what is left.
struct search_budget {
    long long user = -1;
    long long started_ms = -1;
    int directories = 0;
    int entries = 0;
};

struct tree_search {
    const char* const* roots = nullptr;
    int root_count = 0;
    search_bounds bounds;
    std::unique_ptr<search_space, free_deleter> space;  // null until the first search
    bool plain_opens = false;  // openat2 refused: directories opened one component at a time
    // One budget per user kept, and the one the users beyond them share.
    search_budget budgets[SEARCH_BUDGET_USERS + 1];
};

// A search for `roots` (clean absolute directory paths, outliving it), its
// bounds brought within what the search can hold (depth 0 to 1000, 1 to
// 65536 directories). `plain_opens`: open directories one component at a
// time from the start, as where openat2 is refused.
void tree_search_init(tree_search& search, const char* const* roots, int root_count,
                      search_bounds bounds, bool plain_opens);

// Lets go of the search space.
void tree_search_finish(tree_search& search);

struct search_target {
    file_identity identity;
    std::string_view file_name;  // empty: a directory of this identity is wanted
    // A file (not a directory) of this identity, whatever its name: its
    // records gave none.
    bool any_name = false;
};

enum class search_result { found, not_found, over_budget };

// What one call did, for the counts.
struct search_report {
    bool started = false;    // a search was made
    bool cut_short = false;  // not found, and a bound was reached
    unsigned long long directories = 0;  // opened
    unsigned long long entries = 0;      // read
};

// Searches every root in turn, within the bounds and what is left of the
// second's budget of `user` (a uid; -1 when the records gave none, itself a
// user here) at `now_ms`, comparing stat()'s devices with the records'
// through `devices` (null: st_dev as it is). found: `out` is the directory that is the
// target or holds it (for `any_name`, the file's own path), verified by stat() again. over_budget: no search, or
// one stopped where the budget ended without finding it (not a sign that the
// target is nowhere). not_found: also when memory for the search space is
// short.
search_result search_trees(tree_search& search, mount_devices* devices,
                           const search_target& target, long long user, long long now_ms,
                           path_buffer& out, search_report& report);
