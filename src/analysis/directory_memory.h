// What the resolver remembers between records: the directories it found
// (identity and clean absolute path, used least recently given up first) and
// the identities a search did not find (not searched for again for a while).
// Memory is fixed at the start, whatever the records hold: `directories`
// remembered paths and `unfound` identities. No system call is made here:
// the caller checks a remembered path again before it trusts it.
#pragma once

#include <memory>
#include <string_view>

#include "audit/record_fields.h"
#include "common/owned_string.h"

struct memory_sizes {
    int directories = 64;  // remembered directories
    int unfound = 32;      // remembered identities not found
    // Resolutions during which an identity not found is not searched for again.
    unsigned long long unfound_lifetime = 4096;
};

// A directory seen before: its identity and its clean absolute path.
struct known_directory {
    file_identity identity;
    owned_string path;
    unsigned long long used = 0;  // the memory's clock at the last use; 0: free
    long long checked_ms = 0;     // when the path last proved to be this directory
};

// An identity a search did not find, and the resolution until which it is
// not searched for again.
struct unfound_identity {
    file_identity identity;
    bool created = false;  // a parent directory (else an existing file)
    unsigned long long until = 0;
};

struct directory_memory {
    known_directory* known = nullptr;  // `known_count` of them
    known_directory** order = nullptr;  // room for known_by_recency()
    int known_count = 0;
    unfound_identity* unfound = nullptr;  // `unfound_count` of them
    int unfound_count = 0;
    unsigned long long unfound_lifetime = 0;
    unsigned long long clock = 0;  // resolutions so far
    std::unique_ptr<void, free_deleter> block;  // the one allocation behind the arrays
};

// Empty memory of the given sizes (1 to 65536 of each). False when memory
// is short: the memory then holds nothing and remembers nothing.
bool memory_init(directory_memory& memory, memory_sizes sizes);

// Lets go of everything remembered and of the arrays.
void memory_finish(directory_memory& memory);

bool same_identity(file_identity a, file_identity b);

// The remembered directory of `identity`, or of the clean path `path`; null
// when none.
known_directory* known_by_identity(directory_memory& memory, file_identity identity);
known_directory* known_by_path(directory_memory& memory, std::string_view path);

// Marks a remembered directory as used now, so that it is given up last.
void touch(directory_memory& memory, known_directory& known);

// Gives up a remembered directory (a path that no longer proved to be it).
void forget(known_directory& known);

// Remembers `path` as the directory of `identity`, checked at `now_ms`, in
// place of what that identity had, or of the entry used least recently.
// Nothing for an unknown identity; nothing (and the entry's slot freed) when
// memory is short: remembering only saves work.
void remember(directory_memory& memory, file_identity identity, std::string_view path,
              long long now_ms);

// A resolution begins: the clock by which entries are used and run out.
void next_resolution(directory_memory& memory);

// Puts the remembered directories, most recently used first, into
// memory.order; returns how many.
int known_by_recency(directory_memory& memory);

// Whether `identity` (a created file's parent when `created`, else an
// existing file) was not found by a search during its lifetime.
bool recently_unfound(const directory_memory& memory, file_identity identity, bool created);

// Remembers that a search did not find `identity`, in place of the entry
// that runs out first.
void mark_unfound(directory_memory& memory, file_identity identity, bool created);
