#include "analysis/resolution_ways.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "analysis/file_identities.h"
#include "analysis/watched_roots.h"
#include "common/unique_fd.h"

long long now_ms(const resolver_state& state)
{
    return clock_coarse_now_ns(*state.settings.clock) / 1000000;
}

namespace {

// Whether a path is in a watched tree. The cheap ways take a path that is
// not (a name through a symbolic link or a bind mount into the tree) as not
// verified, and leave it to the ways that check identities below the roots;
// nothing outside the trees is remembered.
bool in_watched_tree(const resolution& r, std::string_view path)
{
    return below_a_root(r.resolver.roots, r.resolver.root_count, path);
}

// Whether `directory` (zero-terminated) is the one the records name: the
// created file's parent, or the directory holding the existing file by its
// last component, the path lying in a watched tree.
bool verify(resolution& r, std::string_view directory)
{
    if (r.created)
        return in_watched_tree(r, directory) &&
               is_recorded_directory_at(r.resolver.devices, directory.data(), r.identity);
    return clean_join(directory, r.parts.last, r.file) && in_watched_tree(r, r.file.view()) &&
           is_recorded_file_at(r.resolver.devices, r.file.c_str(), r.identity);
}

// Remembers the directory `path` (clean), unless it is remembered already;
// its identity costs a stat().
void remember_path(resolution& r, std::string_view path)
{
    directory_memory& memory = r.state.memory;
    if (known_directory* known = known_by_path(memory, path)) {
        touch(memory, *known);
        return;
    }
    path_buffer copy;
    if (!clean_join({}, path, copy) || !in_watched_tree(r, copy.view()))
        return;
    struct stat status;
    if (stat(copy.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        remember(memory,
                 recorded_identity(r.resolver.devices, status, AT_FDCWD, copy.c_str(), true),
                 copy.view(), now_ms(r.state));
}

// Remembers the directory found: a created file's parent by the records'
// identity, an existing file's directory by its own.
void remember_found(resolution& r, std::string_view directory)
{
    r.found = directory;
    if (!r.created) {
        remember_path(r, directory);
        return;
    }
    if (in_watched_tree(r, directory))
        remember(r.state.memory, r.identity, directory, now_ms(r.state));
}

// `name` as the kernel would look it up, relative to `base` when relative:
// joined as text, nothing cleaned (a symbolic link before '..' makes the
// lexical form another path). False when the result is PATH_MAX bytes or
// more (with its zero), which the kernel opens for no one.
bool raw_join(std::string_view base, std::string_view name, path_buffer& out)
{
    bool relative = name.empty() || name.front() != '/';
    std::size_t length = 0;
    if ((relative ? base.size() + 1 : 0) + name.size() >= PATH_MAX)
        return false;
    if (relative) {
        std::memcpy(out.text, base.data(), base.size());
        length = base.size();
        out.text[length++] = '/';
    }
    std::memcpy(out.text + length, name.data(), name.size());
    out.length = length + name.size();
    out.text[out.length] = '\0';
    return true;
}

// The physical path of what `opened` is open on, as the kernel names it
// (/proc/self/fd). False when it cannot be read, is PATH_MAX bytes or more,
// or is no path (a file no longer linked anywhere is named "... (deleted)":
// the caller has checked that it is).
bool descriptor_path(int opened, path_buffer& out)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", opened);
    ssize_t got = readlink(link, out.text, PATH_MAX);
    if (got <= 0 || got >= PATH_MAX || out.text[0] != '/')
        return false;
    out.length = static_cast<std::size_t>(got);
    out.text[out.length] = '\0';
    return true;
}

// The kernel's lookup: the physical path of the directory `directory`
// names, relative to `base` when relative (a symbolic link before '..'
// makes it differ from the lexical form). False when it cannot be opened or
// named.
bool physical_directory(std::string_view base, std::string_view directory, path_buffer& out,
                        unique_fd& opened)
{
    path_buffer raw;
    if (!raw_join(base, directory, raw))
        return false;
    opened.reset(open(raw.text, O_PATH | O_DIRECTORY | O_CLOEXEC));
    return opened.valid() && descriptor_path(opened.get(), out);
}

// For a created file whose parent `directory` (clean, zero-terminated) was
// found by its identity alone: whether the file is there under the name it
// is given, so that the path names it. The file itself, when still there,
// must be the one its CREATE record names; when it is gone (renamed or
// removed since), the name stands unless it was seen to end in a link; so
// it does when the records gave no identity of the file.
bool holds_created_file(resolution& r, std::string_view directory)
{
    if (!r.created_file.known)  // nothing to check it by
        return !r.name_ends_in_link;
    if (!clean_join(directory, r.name_in_directory, r.file))
        return false;
    struct stat status;
    if (lstat(r.file.c_str(), &status) != 0)
        return errno == ENOENT && !r.name_ends_in_link;
    return is_recorded_file(r.resolver.devices, status, r.created_file, AT_FDCWD, r.file.c_str(),
                            false);
}

// After a search for a name with a directory part: remembers the directory
// the name was relative to too, so that the next names relative to the
// same descriptor are found among the remembered directories.
void remember_base(resolution& r, std::string_view found)
{
    std::string_view directory = r.parts.directory;
    if (has_component(directory, "..") || directory.empty() || directory.front() == '/')
        return;
    path_buffer relative;
    if (!clean_join({}, directory, relative))  // "/sub/dir"
        return;
    std::string_view tail = relative.view();
    if (tail == "/" || found.size() <= tail.size() || !found.ends_with(tail))
        return;
    remember_path(r, found.substr(0, found.size() - tail.size()));
}

step clean_absolute_name(resolution& r)
{
    if (!is_clean_absolute(r.written) || !in_watched_tree(r, r.written))
        return step::next;
    r.found = directory_of(r.written);
    if (r.created && in_watched_tree(r, r.found))
        remember(r.state.memory, r.identity, r.found, now_ms(r.state));
    return step::found;
}

// Every other way checks the name against the records' identity.
step identity_known(resolution& r)
{
    return r.identity.known ? step::next : step::give_up;
}

// A relative name below a working directory of PATH_MAX bytes or more (the
// kernel writes up to PATH_MAX + 10, and "<too_long>" for a longer one): no
// path there can be opened or verified, and none is searched for.
step working_directory_usable(resolution& r)
{
    if (!r.relative || !r.from_working_directory || r.cwd == nullptr)
        return step::next;
    std::string_view directory = r.cwd;
    bool long_path = directory.size() >= PATH_MAX && directory.front() == '/';
    if (!long_path && directory != "<too_long>")
        return step::next;
    ++r.state.counts.long_working_directory;
    return step::give_up;
}

// The ways below that join the name to the working directory need one, or
// an absolute name.
bool joins_lexically(const resolution& r)
{
    return !r.relative || !r.base.empty();
}

step directory_checked_just_now(resolution& r)
{
    if (!joins_lexically(r))
        return step::next;
    r.lexical_joined = clean_join(r.base, r.parts.directory, r.lexical);
    if (!r.created || !r.lexical_joined)
        return step::next;
    known_directory* known = known_by_identity(r.state.memory, r.identity);
    if (known == nullptr || r.lexical.view() != known->path.get() ||
        now_ms(r.state) - known->checked_ms >= r.state.settings.recheck_after_ms)
        return step::next;
    touch(r.state.memory, *known);
    r.found = r.lexical.view();
    return step::found;
}

step lexical_name(resolution& r)
{
    if (!joins_lexically(r) || !r.lexical_joined || !verify(r, r.lexical.view()))
        return step::next;
    remember_found(r, r.lexical.view());
    return step::found;
}

step kernel_lookup(resolution& r)
{
    if (!joins_lexically(r) || !has_component(r.parts.directory, ".."))
        return step::next;
    component_buffer last;
    if (!r.created && !copy_component(r.parts.last, last))
        return step::next;
    unique_fd opened;
    if (!physical_directory(r.base, r.parts.directory, r.directory, opened))
        return step::next;
    struct stat status;
    bool same = r.created ? fstat(opened.get(), &status) == 0 &&
                                is_recorded_file(r.resolver.devices, status, r.identity,
                                                 opened.get(), "", false)
                          : fstatat(opened.get(), last.text, &status, 0) == 0 &&
                                is_recorded_file(r.resolver.devices, status, r.identity,
                                                 opened.get(), last.text, true);
    if (!same || !verify(r, r.directory.view()))
        return step::next;
    remember_found(r, r.directory.view());
    return step::found;
}

// The name as the writer gave it, with every symbolic link on the way
// followed by the kernel, as the writer's own open followed them: relative
// to the working directory only when the call's name was. The file opened
// must be the one the records name (a created file's own identity, which
// the CREATE record gives); its physical path names it. Outside the trees
// (a bind mount of one of their directories), its physical name is what the
// ways below look for. A created file already gone again leaves nothing to
// open: when the name ends in a link, the file's name is not known.
step followed_name(resolution& r)
{
    if (r.relative && (!r.from_working_directory || r.base.empty()))
        return step::next;
    file_identity wanted = r.created ? r.created_file : r.identity;
    path_buffer raw;
    if (!wanted.known || !raw_join(r.relative ? r.base : std::string_view(), r.written, raw))
        return step::next;
    unique_fd opened(open(raw.c_str(), O_PATH | O_CLOEXEC));
    if (!opened.valid()) {
        struct stat link;
        if (r.created && lstat(raw.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            r.name_ends_in_link = true;
        return step::next;
    }
    struct stat status;
    if (fstat(opened.get(), &status) != 0 || status.st_nlink == 0 ||
        !is_recorded_file(r.resolver.devices, status, wanted, opened.get(), "", false) ||
        !descriptor_path(opened.get(), r.directory))
        return step::next;
    split_name physical = split_last(r.directory.view());
    if (!names_a_file(physical.last) || !copy_component(physical.last, r.physical_name))
        return step::next;
    r.name_in_directory = {r.physical_name.text, physical.last.size()};
    r.name_ends_in_link = false;
    if (in_watched_tree(r, r.directory.view())) {
        r.found = directory_of(r.directory.view());
        r.found_last = r.name_in_directory;
        return step::found;
    }
    // A bind mount shows a directory of the tree under another path, with its
    // own identity: remembered (from the search that found it first), that
    // directory is the file's when the file is there under its name.
    r.directory.text[directory_of(r.directory.view()).size()] = '\0';
    struct stat directory_status;
    if (stat(r.directory.c_str(), &directory_status) != 0)
        return step::next;
    known_directory* known = known_by_identity(
        r.state.memory, recorded_identity(r.resolver.devices, directory_status, AT_FDCWD,
                                          r.directory.c_str(), true));
    if (known == nullptr || !clean_join(known->path.get(), r.name_in_directory, r.file) ||
        !is_recorded_file_at(r.resolver.devices, r.file.c_str(), wanted))
        return step::next;
    touch(r.state.memory, *known);
    r.found = known->path.get();
    r.found_last = r.name_in_directory;
    return step::found;
}

// A created file's parent by its identity, checked again, and the file in it.
step remembered_identity(resolution& r)
{
    if (!r.created)
        return step::next;
    known_directory* known = known_by_identity(r.state.memory, r.identity);
    if (known == nullptr)
        return step::next;
    if (!is_recorded_directory_at(r.resolver.devices, known->path.get(), r.identity)) {
        forget(*known);
        return step::next;
    }
    touch(r.state.memory, *known);
    known->checked_ms = now_ms(r.state);
    // The search would find the same directory.
    if (!holds_created_file(r, known->path.get()))
        return step::give_up;
    r.found = known->path.get();
    r.found_last = r.name_in_directory;
    return step::found;
}

// A relative name joined to each remembered directory, most recently used
// first: a name relative to a directory descriptor seen before. A created
// file's parent named by its last component alone is a remembered directory
// only by its identity, tried just before.
step remembered_directories(resolution& r)
{
    if (!r.relative || (r.created && r.parts.directory.empty()))
        return step::next;
    directory_memory& memory = r.state.memory;
    int count = known_by_recency(memory);
    for (int i = 0; i < count; ++i) {
        known_directory& known = *memory.order[i];
        if (clean_join(known.path.get(), r.parts.directory, r.directory) &&
            verify(r, r.directory.view())) {
            touch(memory, known);
            remember_found(r, r.directory.view());
            return step::found;
        }
    }
    return step::next;
}

step not_recently_unfound(resolution& r)
{
    return recently_unfound(r.state.memory, r.identity, r.created) ? step::give_up : step::next;
}

// A search for `target` within the writer's budget, counted; an identity
// not found is remembered as such (`created`: a created file's parent).
// found: r.directory holds what search_trees() gives.
bool found_by_search(resolution& r, const search_target& target, bool created)
{
    resolver_state& state = r.state;
    search_report report;
    search_result result = search_trees(state.search, r.resolver.devices, target, r.uid,
                                        now_ms(state), r.directory, report);
    if (report.started) {
        ++state.counts.searches;
        state.counts.last_search_directories = report.directories;
        state.counts.last_search_entries = report.entries;
    }
    if (report.cut_short)
        ++state.counts.searches_cut_short;
    if (result == search_result::over_budget)
        ++state.counts.over_budget;
    if (result == search_result::not_found)
        mark_unfound(state.memory, target.identity, created);
    return result == search_result::found;
}

step searched(resolution& r)
{
    search_target target{r.identity, r.created ? std::string_view() : r.name_in_directory};
    if (!found_by_search(r, target, r.created))
        return step::give_up;
    remember_found(r, r.directory.view());
    if (r.relative)
        remember_base(r, r.directory.view());
    if (r.created && !holds_created_file(r, r.directory.view()))
        return step::give_up;
    r.found = r.directory.view();
    r.found_last = r.name_in_directory;
    return step::found;
}

}  // namespace

step searched_by_own_identity(resolution& r)
{
    if (!r.created_file.known || recently_unfound(r.state.memory, r.created_file, false) ||
        !found_by_search(r, {r.created_file, {}, true}, false))
        return step::give_up;
    split_name file = split_last(r.directory.view());
    r.found = directory_of(r.directory.view());
    r.found_last = file.last;
    return step::found;
}

const way resolution_ways[] = {
    {clean_absolute_name, &resolver_counts::fast},
    {identity_known, nullptr},
    {working_directory_usable, nullptr},
    {directory_checked_just_now, &resolver_counts::recent},
    {lexical_name, &resolver_counts::verified},
    {kernel_lookup, &resolver_counts::physical},
    {followed_name, &resolver_counts::followed},
    {remembered_identity, &resolver_counts::cached},
    {remembered_directories, &resolver_counts::cached},
    {not_recently_unfound, nullptr},
    {searched, &resolver_counts::searched},
};

const int resolution_way_count = sizeof resolution_ways / sizeof resolution_ways[0];
