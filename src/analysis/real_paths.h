// The real absolute path of a file a call wrote. The kernel's path records
// give a name as the program passed it: relative to the working directory,
// or to a directory descriptor the records do not name (openat(dirfd, ...),
// as cp, tar -C and coreutils write), with '.', '..' and '//' left in. They
// also give the identity (device and inode) of the created file's parent
// directory, or of an existing file itself, and that identity is what turns
// a name into a path that can be trusted: every path offered here, except an
// absolute name that is already clean, has been checked by stat() against it.
//
// Every path offered lies below one of the watched roots (watched_roots.h);
// a way whose path does not (a name through a symbolic link or a bind mount
// into a tree) counts as not verified, and the next way is tried.
// The ways tried, cheapest first:
//   - an absolute clean name below a root, as it is, without a system call
//     (a directory descriptor cannot make an absolute name mean anything else);
//   - the name cleaned lexically against the working directory, verified;
//   - when '..' is in it, the kernel's own lookup of the directory part
//     (a symbolic link before '..' makes the lexical form wrong), verified;
//   - the directories remembered from earlier resolutions, each verified
//     again before use;
//   - a bounded breadth-first search below the watched roots.
// Symbolic links in the directory part stay as the writer named them when
// the name or the lexical form is used (it is the user's own name for the
// file and costs nothing to keep); the kernel's lookup and the search give
// the physical path. An absolute clean name is taken as the kernel gave it,
// relative to the writer's root: a chroot or another mount namespace is not
// seen there; the other ways check identities, so they cannot be misled by it.
//
// Bounds. Memory is fixed, whatever the trees hold: KNOWN_DIRECTORIES
// remembered paths and UNFOUND_IDENTITIES identities, and one search space
// (directories * (NAME_MAX + 16) bytes plus 36 KiB: 1.1 MB by default)
// allocated at the first search and kept. Time: a resolution makes a few system calls, at most
// one per remembered directory, and at most one search. A search follows no
// symbolic link (every directory is opened beneath its root with links
// refused), so it never leaves the watched trees through one and never
// loops through one; it visits at most `directories` directories no deeper
// than `depth` below a root, reads at most `entries` entries, and builds no
// path of PATH_MAX bytes or more, so a bind mount that loops is cut short
// too. Anyone who can write below a watched directory chooses the names, the
// links and the depth there; what they can cause is a fallback, not a path
// outside the trees, a loop or unbounded work. An identity a search did not
// find is not searched for again during the next UNFOUND_LIFETIME
// resolutions, so a flood of records of one unfindable identity costs one
// search per UNFOUND_LIFETIME records. A flood of fresh identities (a new
// directory per call, moved away before its records are read) is held by
// the budget of all searches together: at most `directories_per_second`
// directories opened and `entries_per_second` entries read in each second
// of the monotonic clock (a second begins at the first search made once the
// one before is over); beyond it no search is made, or the one under way stops
// where the budget ends, and the name is left unresolved (and counted), so
// that one writer cannot make the daemon fall behind everyone else's writes.
//
// Lengths. The kernel writes a working directory of up to PATH_MAX + 10
// bytes (its buffer holds PATH_MAX + 11) and a name of up to PATH_MAX - 1;
// every join here is bounded by the buffer it writes, whatever the lengths
// given, and a name relative to a working directory of PATH_MAX bytes or
// more (or "<too_long>", as the kernel writes a longer one) is left
// unresolved (and counted): no path below it can be opened.
#pragma once

#include <memory>

#include "audit/record_fields.h"
#include "common/mount_devices.h"
#include "common/owned_string.h"

struct search_bounds {
    int depth = 16;           // levels below a root
    int directories = 4096;   // directories opened per search
    int entries = 131072;     // directory entries read per search
    // The budget of all searches in one second (see above): the bounds of one
    // search, so that a search is never cut by it in a quiet second and a
    // flood forces at most one search at the bounds per second.
    int directories_per_second = 4096;
    int entries_per_second = 131072;
};

constexpr int KNOWN_DIRECTORIES = 64;
constexpr int UNFOUND_IDENTITIES = 32;
constexpr unsigned long long UNFOUND_LIFETIME = 4096;

// How resolutions went, for the debug output.
struct resolver_counts {
    unsigned long long fast = 0;        // absolute clean names, no system call
    unsigned long long recent = 0;      // a name agreeing with a directory checked just now
    unsigned long long verified = 0;    // the lexical form, checked
    unsigned long long physical = 0;    // the kernel's lookup of the directory part
    unsigned long long cached = 0;      // a remembered directory
    unsigned long long searched = 0;    // found by a search
    unsigned long long unresolved = 0;  // nothing found: the caller falls back
    // Of those: relative to a working directory of PATH_MAX bytes or more.
    unsigned long long long_working_directory = 0;
    // Of those: no search, or a search stopped, for the second's budget spent.
    unsigned long long over_budget = 0;
    unsigned long long searches = 0;    // searches started
    unsigned long long searches_cut_short = 0;  // not found, and a bound was reached
    unsigned long long last_search_directories = 0;  // opened by the latest search
    unsigned long long last_search_entries = 0;      // read by the latest search
};

// A directory seen before: its identity and its clean absolute path.
struct known_directory {
    file_identity identity;
    owned_string path;
    unsigned long long used = 0;  // the resolver's clock at the last use; 0: free
    long long checked_ms = 0;     // when the path last proved to be this directory
};

// A remembered directory checked this recently is taken without a stat()
// when a created file's own name, joined to the working directory, leads to
// it: the record's identity and its name agree, and a writer's next file in
// the same directory costs no system call. The same holds for an existing
// file whose path was checked that recently. A directory renamed and replaced
// within that time can be misnamed for that long.
constexpr long long RECHECK_AFTER_MS = 1000;

// An identity a search did not find, and the resolution until which it is
// not searched for again.
struct unfound_identity {
    file_identity identity;
    bool created = false;  // a parent directory (else an existing file)
    unsigned long long until = 0;
};

// An existing file whose path proved to be it, for the same shortcut.
struct checked_file {
    file_identity identity;
    owned_string path;
    long long checked_ms = 0;
};
constexpr int CHECKED_FILES = 16;

struct search_space;

struct path_resolver {
    const char* const* roots = nullptr;
    int root_count = 0;
    search_bounds bounds;
    known_directory known[KNOWN_DIRECTORIES];
    unfound_identity unfound[UNFOUND_IDENTITIES];
    checked_file files[CHECKED_FILES];  // replaced in turn
    int next_file = 0;
    unsigned long long clock = 0;  // resolutions so far
    std::unique_ptr<search_space, free_deleter> space;  // null until the first search
    bool plain_opens = false;  // openat2 refused: directories opened one component at a time
    // The owner's, for comparing stat()'s devices with the records' (null:
    // st_dev as it is); set after resolver_init, which leaves it alone.
    mount_devices* devices = nullptr;
    // The search budget: when its second began (-1: no search yet), and what
    // is left of it.
    long long budget_started_ms = -1;
    int budget_directories = 0;
    int budget_entries = 0;
    resolver_counts counts;
};

// Empty state for the watched roots: `root_count` clean absolute paths of
// directories, symbolic links resolved, which must outlive the resolver.
// Without roots no path is found.
void resolver_init(path_resolver& resolver, const char* const* roots, int root_count,
                   search_bounds bounds = search_bounds{});

// Lets go of the remembered directories and the search space.
void resolver_finish(path_resolver& resolver);

// The clean absolute path (no '.' or '..' component, no repeated or trailing
// slash) of the file a call created: `name` as in the CREATE record, `cwd`
// the call's working directory (null when not sent), `parent` the identity
// in the PARENT record. Null when no path could be found and verified, when
// a relative name's working directory is PATH_MAX bytes or longer, when the
// search it needed was over the second's budget, or when memory is short;
// the caller then falls back to the joined path.
owned_string resolve_created(path_resolver& resolver, const char* cwd, const char* name,
                             file_identity parent);

// The same for an existing file a call opened for writing or truncated:
// `file` is the identity in its NORMAL record.
owned_string resolve_existing(path_resolver& resolver, const char* cwd, const char* name,
                              file_identity file);
