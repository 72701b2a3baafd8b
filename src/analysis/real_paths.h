// The real absolute path of a file a call wrote. The kernel's path records
// give a name as the program passed it: relative to the working directory,
// or to a directory descriptor the records do not name (openat(dirfd, ...),
// as cp, tar -C and coreutils write), with '.', '..' and '//' left in. They
// also give the identity (device and inode) of the created file's parent
// directory, or of an existing file itself, and that identity is what turns
// a name into a path that can be trusted: every path offered here, except an
// absolute name that is already clean and a created file's directory that
// was checked just before, has been checked by stat() against it.
//
// Every path offered lies below one of the watched roots (watched_roots.h);
// a way whose path does not (a name through a symbolic link or a bind mount
// into a tree) counts as not verified, and the next way is tried.
// The ways tried, cheapest first:
//   - an absolute clean name below a root, as it is, without a system call
//     (a directory descriptor cannot make an absolute name mean anything else);
//   - for a created file, the name cleaned lexically against the working
//     directory, when that is the remembered directory of its parent's
//     identity checked just now (see `recheck_after_ms`);
//   - the name cleaned lexically against the working directory, verified;
//   - when '..' is in it, the kernel's own lookup of the directory part
//     (a symbolic link before '..' makes the lexical form wrong), verified;
//   - the name as the writer gave it, opened by the kernel's lookup with every
//     symbolic link followed, when the file it leads to is the one the records
//     name (an existing file's identity, a created file's own): the physical
//     path of what was opened, when it lies below a root. A name that lies
//     outside the trees and leads into one (/etc/app.conf ->
//     /data/etc/application.conf, a link of any name, absolute or relative,
//     in any directory, reached through other links) is named so. When that
//     path lies outside too (a bind mount of a directory of the tree), the
//     directory remembered for the identity the mount shows is the file's
//     when it holds the file; else the file's physical name is what the ways
//     below look for, and the search remembers the directory it finds;
//   - the directories remembered from earlier resolutions, each verified
//     again before use (directory_memory.h);
//   - a bounded breadth-first search below the watched roots (tree_search.h).
// Creations and existing files go through the same ways, in this order; a
// created file's parent is looked for as a directory, an existing file by
// its last component in a directory. The ways that find a created file's
// parent by its identity alone (a remembered directory, the search) check
// that the file is there under the name they give it: a name may end in a
// dangling symbolic link to a file of another name, created by the call
// (O_CREAT follows it). A file there of another identity, or none where the
// name is known to end in a link, leaves the name unresolved; none where it
// is not (the file renamed or removed since) is taken, as the name's last
// component is then the file's name in that directory.
// Symbolic links in the directory part stay as the writer named them when
// the name or the lexical form is used and lies below a root (it is the
// user's own name for the file and costs nothing to keep); the kernel's
// lookups and the search give the physical path. An absolute clean name is
// taken as the kernel gave it, relative to the writer's root: a chroot or
// another mount namespace is not seen there; the other ways check
// identities, so they cannot be misled by it.
//
// A name relative to a directory descriptor (openat with a descriptor other
// than AT_FDCWD) is not relative to the working directory: it is not opened
// there. The ways that join it to the working directory lexically and check
// the result against the records' identity still run (a path of that
// identity is the file, wherever the name came from).
//
// Bounds, all given at the start (resolver_settings). Memory is fixed,
// whatever the trees hold: the remembered directories and identities not
// found (directory_memory.h) and one search space (tree_search.h). Time: a
// resolution makes a few system calls, at most one per remembered
// directory, and at most one search, itself bounded in the directories it
// opens and the entries it reads, and all searches together in each second.
// An identity a search did not find is not searched for again during the
// next `unfound_lifetime` resolutions, so a flood of records of one
// unfindable identity costs one search per that many records. A flood of
// fresh identities (a new directory per call, moved away before its records
// are read) is held by the budget of each user's searches together (the
// writer's uid; tree_search.h): beyond it the name is left unresolved (and
// counted), so that one writer cannot make the daemon fall behind everyone
// else's writes, nor keep another user's writes from being found.
//
// Lengths. The kernel writes a working directory of up to PATH_MAX + 10
// bytes (its buffer holds PATH_MAX + 11) and a name of up to PATH_MAX - 1;
// every join here is bounded by the buffer it writes, whatever the lengths
// given, and a name relative to a working directory of PATH_MAX bytes or
// more (or "<too_long>", as the kernel writes a longer one) is left
// unresolved (and counted): no path below it can be opened.
#pragma once

#include <memory>

#include "analysis/directory_memory.h"
#include "analysis/tree_search.h"
#include "audit/record_fields.h"
#include "common/monotonic_clock.h"
#include "common/mount_devices.h"
#include "common/owned_string.h"

struct resolver_settings {
    search_bounds search{};
    memory_sizes memory{};
    // A remembered directory checked this recently is taken without a stat()
    // when a created file's own name, joined to the working directory, leads
    // to it: the record's identity and its name agree, and a writer's next
    // file in the same directory costs no system call. A directory renamed
    // and replaced within that time can be misnamed for that long.
    long long recheck_after_ms = 1000;
    // Directories opened one component at a time from the start, as where
    // openat2 is refused (the resolver finds that out by itself).
    bool plain_opens = false;
    // The clock the budget's seconds and the memory's ages are read on (its
    // coarse reading): the analysis's, a test's own.
    const monotonic_clock* clock = &system_monotonic_clock();
};

// How resolutions went: each way counts the names it found, the rest count
// as unresolved.
struct resolver_counts {
    unsigned long long fast = 0;        // absolute clean names, no system call
    unsigned long long recent = 0;      // a created file's directory, checked just now
    unsigned long long verified = 0;    // the lexical form, checked
    unsigned long long physical = 0;    // the kernel's lookup of the directory part
    unsigned long long followed = 0;    // the name opened with its links followed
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

struct resolver_state;  // the memory, the search and the counts: the resolver's own
struct resolver_state_deleter {
    void operator()(resolver_state* state) const;
};

struct path_resolver {
    // The watched roots, which the callers read too, to place a name the
    // resolver left unresolved.
    const char* const* roots = nullptr;
    int root_count = 0;
    // The owner's, for comparing stat()'s devices with the records' (null:
    // st_dev as it is); set after resolver_init, which leaves it alone.
    mount_devices* devices = nullptr;
    std::unique_ptr<resolver_state, resolver_state_deleter> state;
};

// Empty state for the watched roots: `root_count` clean absolute paths of
// directories, symbolic links resolved, which must outlive the resolver.
// Without roots no path is found. False when memory is short: every name is
// then left unresolved (and nothing counted).
bool resolver_init(path_resolver& resolver, const char* const* roots, int root_count,
                   const resolver_settings& settings = resolver_settings{});

// Lets go of the remembered directories and the search space.
void resolver_finish(path_resolver& resolver);

// The counts since resolver_init (all zero without state).
const resolver_counts& counts_of(const path_resolver& resolver);

// What a call's records say of one written file's name.
struct recorded_name {
    const char* cwd = nullptr;   // the call's working directory; null when not sent
    // As in the path record; null when it names nothing ("(null)"), which
    // leaves a created file only its own identity to be found by: a search
    // for it below the roots, whatever its name (resolution_ways.h).
    const char* name = nullptr;
    // A relative name is relative to `cwd`; else to a directory descriptor
    // the records do not name (call_writes::from_working_directory).
    bool from_working_directory = true;
    // The identity in the PARENT record for a created file, in the file's own
    // record for an existing one.
    file_identity identity{};
    // A created file's own, in its CREATE record.
    file_identity created{};
    long long uid = -1;  // the writer's: whose search budget a search spends
};

// The clean absolute path (no '.' or '..' component, no repeated or trailing
// slash) of the file a call created. Null when no path could be found and
// verified, when a name relative to a working directory of PATH_MAX bytes or
// longer, when the search it needed was over the writer's budget, or when
// memory is short; the caller then falls back to the name as recorded.
owned_string resolve_created(path_resolver& resolver, const recorded_name& written);

// The same for an existing file a call opened for writing or truncated.
owned_string resolve_existing(path_resolver& resolver, const recorded_name& written);
