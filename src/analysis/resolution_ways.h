// The resolver's own parts, shared by its files only: its state, one
// resolution under way, and the table of ways every resolution runs.
#pragma once

#include <string_view>

#include "analysis/directory_memory.h"
#include "analysis/lexical_paths.h"
#include "analysis/real_paths.h"
#include "analysis/tree_search.h"

struct resolver_state {
    resolver_settings settings;
    directory_memory memory;
    tree_search search;
    resolver_counts counts;
};

// The monotonic clock of the settings, in milliseconds.
long long now_ms(const resolver_state& state);

// One name being resolved: what the records say, and what the ways found.
// Its buffers are left uninitialised: each way writes before it reads.
struct resolution {
    resolution(path_resolver& for_resolver, resolver_state& its_state, bool is_created,
               const recorded_name& recorded)
        : resolver(for_resolver), state(its_state), created(is_created),
          identity(recorded.identity), created_file(recorded.created), uid(recorded.uid),
          cwd(recorded.cwd), written(recorded.name != nullptr ? recorded.name : ""),
          parts(split_last(written)),
          base(cwd != nullptr && cwd[0] == '/' ? std::string_view(cwd) : std::string_view()),
          relative(written.empty() || written.front() != '/'),
          from_working_directory(recorded.from_working_directory),
          name_in_directory(parts.last)
    {
    }

    path_resolver& resolver;
    resolver_state& state;
    bool created;           // `identity` is the parent of a created file (else the file)
    file_identity identity;
    file_identity created_file;  // a created file's own identity (may be unknown)
    long long uid;          // whose search budget a search spends
    const char* cwd;        // as recorded; null when not sent
    std::string_view written;  // the name as recorded
    split_name parts;
    std::string_view base;  // the working directory when absolute, else empty
    bool relative;
    bool from_working_directory;  // a relative name is relative to `cwd`
    // The file's name in its real directory, as far as is known: the name's
    // last component, or the physical one that following its links gave.
    std::string_view name_in_directory;
    // The name ends in a symbolic link: the created file's name in its
    // directory is not the written one, and no way found which it is.
    bool name_ends_in_link = false;
    bool lexical_joined = false;  // `lexical` holds the directory part against `base`
    std::string_view found;  // the directory found, when one is
    std::string_view found_last;  // the file's name in it, when not the name's last component
    path_buffer lexical;
    path_buffer directory;  // room for the other ways' candidates
    path_buffer file;       // an existing file's path in a candidate
    component_buffer physical_name;  // what name_in_directory holds when not the written one
};

// What a way concluded.
enum class step {
    found,    // r.found is the directory of the file
    next,     // try the next way
    give_up,  // the name stays unresolved
};

struct way {
    step (*attempt)(resolution& r);
    unsigned long long resolver_counts::*counted;
};

// The one table both kinds run, in order: a way and the count of the names
// it found (null for the checks that only stop the resolution).
extern const way resolution_ways[];
extern const int resolution_way_count;

// The one way for a created file whose records give no name (O_CREAT through
// a dangling symbolic link of another name than its target's: the kernel's
// CREATE record then names nothing, but carries the new file's identity): a
// search below the roots for a file of that identity, whatever its name,
// within the writer's budget. found: r.found and r.found_last name it.
step searched_by_own_identity(resolution& r);
