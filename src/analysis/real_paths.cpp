#include "analysis/real_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "analysis/file_identities.h"
#include "analysis/watched_roots.h"
#include "common/unique_fd.h"

namespace {

// A path being built: a working directory and a name, each shorter than
// PATH_MAX, fit before cleaning (the resolutions take no longer working
// directory); clean_join() is bounded by it whatever it is given.
struct path_buffer {
    static constexpr std::size_t capacity = 2 * PATH_MAX + 2;
    char text[capacity];
    std::size_t length = 0;

    std::string_view view() const { return {text, length}; }
    const char* c_str() { return text; }
};

// `status` is of `path` relative to `directory` (an empty path: the
// descriptor itself), a final symbolic link followed when `follow`.
bool same_file(path_resolver& resolver, const struct stat& status, file_identity identity,
               int directory, const char* path, bool follow)
{
    return is_recorded_file(resolver.devices, status, identity, directory, path, follow);
}

file_identity identity_of(path_resolver& resolver, const struct stat& status, const char* path)
{
    return recorded_identity(resolver.devices, status, AT_FDCWD, path, true);
}

bool same_identity(file_identity a, file_identity b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

bool is_directory_at(path_resolver& resolver, const char* path, file_identity identity)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode) &&
           same_file(resolver, status, identity, AT_FDCWD, path, true);
}

// stat() follows a final symbolic link, as the writer's open did.
bool is_file_at(path_resolver& resolver, const char* path, file_identity identity)
{
    struct stat status;
    return stat(path, &status) == 0 && same_file(resolver, status, identity, AT_FDCWD, path, true);
}

// Calls `each` with every component of `path` in turn, empty ones left out.
template <typename Each>
void for_each_component(std::string_view path, Each each)
{
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > at)
            each(path.substr(at, end - at));
        at = end + 1;
    }
}

bool has_component(std::string_view path, std::string_view wanted)
{
    bool found = false;
    for_each_component(path, [&](std::string_view component) { found |= component == wanted; });
    return found;
}

// Absolute, with no empty, '.' or '..' component and no trailing slash.
bool is_clean_absolute(std::string_view path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/' ||
        path.find("//") != std::string_view::npos)
        return false;
    return !has_component(path, ".") && !has_component(path, "..");
}

// `name` (or, when it is relative, `base` followed by `name`) with the
// empty and '.' components dropped and each '..' taking back the component
// before it, as if no symbolic link were on the way. False when the result
// would be PATH_MAX bytes or longer, or would not fit in `out` on the way
// (then `out` is "/"): nothing is assumed of the lengths given.
bool clean_join(std::string_view base, std::string_view name, path_buffer& out)
{
    out.length = 0;
    bool fits = true;
    auto add = [&](std::string_view component) {
        if (!fits || component == ".")
            return;
        if (component == "..") {
            while (out.length > 0 && out.text[--out.length] != '/') {
            }
            return;
        }
        // The slash, the component and the terminating zero.
        if (component.size() + 2 > path_buffer::capacity - out.length) {
            fits = false;
            return;
        }
        out.text[out.length++] = '/';
        std::memcpy(out.text + out.length, component.data(), component.size());
        out.length += component.size();
    };
    if (name.empty() || name.front() != '/')
        for_each_component(base, add);
    for_each_component(name, add);
    if (!fits || out.length == 0) {
        out.length = 0;
        out.text[out.length++] = '/';
    }
    out.text[out.length] = '\0';
    return fits && out.length < PATH_MAX;
}

// The last component of a name without its trailing slashes, and what is
// before it (with its slashes, possibly empty).
struct split_name {
    std::string_view directory;
    std::string_view last;
};

split_name split(std::string_view name)
{
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos)
        return {{}, name};
    return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

std::string_view directory_of(std::string_view clean_path)
{
    std::size_t slash = clean_path.rfind('/');
    return slash == 0 ? clean_path.substr(0, 1) : clean_path.substr(0, slash);
}

// `directory` and `last` joined by one slash.
owned_string path_in(std::string_view directory, std::string_view last)
{
    path_buffer joined;
    if (!clean_join(directory, last, joined))
        return nullptr;
    return copy_string(joined.view());
}

// Whether a path is in a watched tree. The cheap ways take a path that is
// not (a name through a symbolic link or a bind mount into the tree) as not
// verified, and leave it to the ways that check identities below the roots;
// nothing outside the trees is remembered.
bool in_watched_tree(const path_resolver& resolver, std::string_view path)
{
    return below_a_root(resolver.roots, resolver.root_count, path);
}

// The remembered directories.

void touch(path_resolver& resolver, known_directory& known)
{
    known.used = resolver.clock;
}

long long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

known_directory* known_by_identity(path_resolver& resolver, file_identity identity)
{
    for (known_directory& known : resolver.known)
        if (known.used != 0 && same_identity(known.identity, identity))
            return &known;
    return nullptr;
}

known_directory* known_by_path(path_resolver& resolver, std::string_view path)
{
    for (known_directory& known : resolver.known)
        if (known.used != 0 && path == known.path.get())
            return &known;
    return nullptr;
}

void forget(known_directory& known)
{
    known.path.reset();
    known.used = 0;
    known.identity = {};
}

// Remembers `path` as the directory of `identity`, in place of what that
// identity had, or of the entry used least recently. Nothing when memory is
// short: remembering only saves work.
void remember(path_resolver& resolver, file_identity identity, std::string_view path)
{
    if (!identity.known || !in_watched_tree(resolver, path))
        return;
    known_directory* slot = known_by_identity(resolver, identity);
    if (slot != nullptr && path == slot->path.get()) {
        touch(resolver, *slot);
        slot->checked_ms = now_ms();
        return;
    }
    if (slot == nullptr) {
        slot = &resolver.known[0];
        for (known_directory& known : resolver.known)
            if (known.used < slot->used)
                slot = &known;
    }
    owned_string copy = copy_string(path);
    if (!copy) {
        forget(*slot);
        return;
    }
    slot->identity = identity;
    slot->path = std::move(copy);
    slot->checked_ms = now_ms();
    touch(resolver, *slot);
}

// Remembers the directory `path`, unless it is remembered already; its
// identity costs a stat().
void remember_path(path_resolver& resolver, std::string_view path)
{
    if (known_directory* known = known_by_path(resolver, path)) {
        touch(resolver, *known);
        return;
    }
    path_buffer copy;
    if (!clean_join({}, path, copy))
        return;
    struct stat status;
    if (stat(copy.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        remember(resolver, identity_of(resolver, status, copy.c_str()), copy.view());
}

// The remembered directories, most recently used first; returns how many.
int known_by_recency(path_resolver& resolver, known_directory* (&order)[KNOWN_DIRECTORIES])
{
    int count = 0;
    for (known_directory& known : resolver.known) {
        if (known.used == 0)
            continue;
        int at = count++;
        while (at > 0 && order[at - 1]->used < known.used) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = &known;
    }
    return count;
}

// The identities not found.

bool recently_unfound(path_resolver& resolver, file_identity identity, bool created)
{
    for (unfound_identity& unfound : resolver.unfound)
        if (unfound.until > resolver.clock && unfound.created == created &&
            same_identity(unfound.identity, identity))
            return true;
    return false;
}

void mark_unfound(path_resolver& resolver, file_identity identity, bool created)
{
    unfound_identity* slot = &resolver.unfound[0];
    for (unfound_identity& unfound : resolver.unfound)
        if (unfound.until < slot->until)
            slot = &unfound;
    *slot = {identity, created, resolver.clock + UNFOUND_LIFETIME};
}

// The kernel's lookup: the physical path of the directory `directory`
// names, relative to `base` when relative (a symbolic link before '..'
// makes it differ from the lexical form). False when it cannot be opened or
// named.
bool physical_directory(std::string_view base, std::string_view directory, path_buffer& out,
                        unique_fd& opened)
{
    path_buffer raw;
    std::size_t length = 0;
    bool relative = directory.empty() || directory.front() != '/';
    // The kernel opens no name of PATH_MAX bytes or more (with its zero).
    if ((relative ? base.size() + 1 : 0) + directory.size() >= PATH_MAX)
        return false;
    if (relative) {
        std::memcpy(raw.text, base.data(), base.size());
        length = base.size();
        raw.text[length++] = '/';
    }
    std::memcpy(raw.text + length, directory.data(), directory.size());
    raw.text[length + directory.size()] = '\0';
    opened.reset(open(raw.text, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid())
        return false;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", opened.get());
    ssize_t got = readlink(link, out.text, PATH_MAX);
    if (got <= 0 || got >= PATH_MAX || out.text[0] != '/')
        return false;
    out.length = static_cast<std::size_t>(got);
    out.text[out.length] = '\0';
    return true;
}

// A name of one component, zero-terminated, for the *at calls.
struct component_buffer {
    char text[NAME_MAX + 1];
};

bool copy_component(std::string_view name, component_buffer& out)
{
    if (name.size() > NAME_MAX)
        return false;
    std::memcpy(out.text, name.data(), name.size());
    out.text[name.size()] = '\0';
    return true;
}

// The search below the watched roots.

// One directory found and not yet opened: its name, the directory it was
// found in (an index into the queue) and the length of its path below the
// root.
struct queued_directory {
    unsigned parent = 0;
    unsigned name_at = 0;
    unsigned short name_length = 0;
    unsigned short path_length = 0;
    unsigned short depth = 0;
};

}  // namespace

struct search_space {
    char entries[32 * 1024];  // one getdents64 batch
    char path[PATH_MAX];      // the path below the root of the directory opened
    queued_directory* queue = nullptr;  // `directories` of them, after this header
    char* names = nullptr;              // NAME_MAX bytes per queued directory
};

namespace {

struct search_target {
    file_identity identity;
    std::string_view file_name;  // empty: a directory of this identity is wanted
};

struct search_state {
    int directories = 0;
    int entries = 0;
    int directory_limit = 0;  // the bound, or what is left of the second's budget when less
    int entry_limit = 0;
    bool cut_short = false;  // something was left out for a bound
    bool exhausted = false;  // the directories or entries of the whole search are used up
};

// Opens `below` (a path of plain components below the directory `root`)
// with no symbolic link followed on the way: openat2 confines the lookup;
// where it is refused, one component at a time with O_NOFOLLOW.
unique_fd open_beneath(path_resolver& resolver, int root, const char* below)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (!resolver.plain_opens) {
        open_how how{};
        how.flags = flags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, root, below, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return unique_fd(static_cast<int>(fd));
        resolver.plain_opens = true;
    }
    unique_fd current;
    bool failed = false;
    component_buffer component;
    for_each_component(below, [&](std::string_view name) {
        if (failed || !copy_component(name, component)) {
            failed = true;
            return;
        }
        unique_fd next(openat(current.valid() ? current.get() : root, component.text, flags));
        failed = !next.valid();
        current = std::move(next);
    });
    return failed ? unique_fd() : std::move(current);
}

// Writes the path below its root of queue entry `index` into space.path.
void path_below(const search_space& space, unsigned index, char* path)
{
    const queued_directory* entry = &space.queue[index];
    std::size_t end = entry->path_length;
    path[end] = '\0';
    while (entry->path_length > 0) {
        end -= entry->name_length;
        std::memcpy(path + end, space.names + entry->name_at, entry->name_length);
        if (end > 0)
            path[--end] = '/';
        entry = &space.queue[entry->parent];
    }
}

// `root`, then `below` when not empty, then `name` when not empty.
bool found_path(std::string_view root, const char* below, std::string_view name, path_buffer& out)
{
    path_buffer below_and_name;
    if (!clean_join(root, below, below_and_name) || !clean_join(below_and_name.view(), name, out))
        return false;
    return true;
}

// Breadth-first below one root. True when the target was found: `out` is
// then the directory that is the target or holds it.
bool search_root(path_resolver& resolver, const char* root, const search_target& target,
                 search_state& state, path_buffer& out)
{
    search_space& space = *resolver.space;
    const search_bounds& bounds = resolver.bounds;
    unique_fd root_fd(open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd.valid())
        return false;
    std::size_t root_length = std::strlen(root);
    unsigned queued = 1;
    unsigned names_used = 0;
    space.queue[0] = {};
    for (unsigned next = 0; next < queued; ++next) {
        if (state.directories >= state.directory_limit) {
            state.cut_short = state.exhausted = true;
            return false;
        }
        queued_directory current = space.queue[next];
        path_below(space, next, space.path);
        unique_fd opened;
        if (next > 0) {
            opened = open_beneath(resolver, root_fd.get(), space.path);
            if (!opened.valid())
                continue;  // gone, or no longer a directory
        }
        int fd = next > 0 ? opened.get() : root_fd.get();
        ++state.directories;
        struct stat status;
        if (target.file_name.empty() && fstat(fd, &status) == 0 &&
            same_file(resolver, status, target.identity, fd, "", false))
            return found_path(root, space.path, {}, out);
        for (;;) {
            long got = getdents64(fd, space.entries, sizeof space.entries);
            if (got <= 0)
                break;
            for (long at = 0; at < got;) {
                auto* entry = reinterpret_cast<dirent64*>(space.entries + at);
                at += entry->d_reclen;
                if (state.entries >= state.entry_limit) {
                    state.cut_short = state.exhausted = true;
                    return false;
                }
                ++state.entries;
                std::string_view name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                unsigned char type = entry->d_type;
                if (!target.file_name.empty() && name == target.file_name) {
                    if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                        same_file(resolver, status, target.identity, fd, entry->d_name, false))
                        return found_path(root, space.path, {}, out);
                }
                if (type == DT_UNKNOWN) {
                    if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
                }
                if (type != DT_DIR)
                    continue;
                if (target.file_name.empty() && entry->d_ino == target.identity.inode &&
                    fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(status.st_mode) &&
                    same_file(resolver, status, target.identity, fd, entry->d_name, false))
                    return found_path(root, space.path, name, out);
                std::size_t path_length = current.path_length + (current.path_length > 0) +
                                          name.size();
                if (current.depth >= bounds.depth ||
                    queued >= static_cast<unsigned>(bounds.directories) ||
                    root_length + 1 + path_length >= PATH_MAX || name.size() > NAME_MAX) {
                    state.cut_short = true;
                    continue;
                }
                std::memcpy(space.names + names_used, name.data(), name.size());
                space.queue[queued++] = {next, names_used,
                                         static_cast<unsigned short>(name.size()),
                                         static_cast<unsigned short>(path_length),
                                         static_cast<unsigned short>(current.depth + 1)};
                names_used += static_cast<unsigned>(name.size());
            }
        }
    }
    return false;
}

enum class search_result { found, not_found, over_budget };

// Searches every root in turn, within one set of bounds and what is left of
// the second's budget; when found, `out` is the directory that is the target
// or holds it, verified. over_budget: no search, or one stopped where the
// budget ended without finding it.
search_result search(path_resolver& resolver, const search_target& target, path_buffer& out)
{
    const search_bounds& bounds = resolver.bounds;
    long long now = now_ms();
    if (resolver.budget_started_ms < 0 || now - resolver.budget_started_ms >= 1000) {
        resolver.budget_started_ms = now;
        resolver.budget_directories = bounds.directories_per_second;
        resolver.budget_entries = bounds.entries_per_second;
    }
    // A search opens at least its root and reads its entries.
    if (resolver.budget_directories <= 0 || resolver.budget_entries <= 0) {
        ++resolver.counts.over_budget;
        return search_result::over_budget;
    }
    if (!resolver.space) {
        std::size_t directories = static_cast<std::size_t>(resolver.bounds.directories);
        std::size_t size = sizeof(search_space) + directories * sizeof(queued_directory) +
                           directories * NAME_MAX;
        void* block = std::malloc(size);
        if (block == nullptr)
            return search_result::not_found;
        auto* space = new (block) search_space;
        space->queue = reinterpret_cast<queued_directory*>(space + 1);
        space->names = reinterpret_cast<char*>(space->queue + directories);
        resolver.space.reset(space);
    }
    ++resolver.counts.searches;
    search_state state;
    state.directory_limit = std::min(bounds.directories, resolver.budget_directories);
    state.entry_limit = std::min(bounds.entries, resolver.budget_entries);
    bool found = false;
    for (int i = 0; i < resolver.root_count && !found && !state.exhausted; ++i)
        found = search_root(resolver, resolver.roots[i], target, state, out);
    resolver.budget_directories -= state.directories;
    resolver.budget_entries -= state.entries;
    resolver.counts.last_search_directories = static_cast<unsigned long long>(state.directories);
    resolver.counts.last_search_entries = static_cast<unsigned long long>(state.entries);
    if (found && target.file_name.empty())
        found = is_directory_at(resolver, out.c_str(), target.identity);
    if (found && !target.file_name.empty()) {
        path_buffer file;
        found = clean_join(out.view(), target.file_name, file) &&
                is_file_at(resolver, file.c_str(), target.identity);
    }
    if (found)
        return search_result::found;
    if (state.cut_short)
        ++resolver.counts.searches_cut_short;
    // Stopped by the budget rather than by its own bounds: not a search that
    // failed, so the identity is not taken as unfindable.
    bool budget_ended = state.exhausted && ((state.directory_limit < bounds.directories &&
                                             state.directories >= state.directory_limit) ||
                                            (state.entry_limit < bounds.entries &&
                                             state.entries >= state.entry_limit));
    if (budget_ended) {
        ++resolver.counts.over_budget;
        return search_result::over_budget;
    }
    return search_result::not_found;
}

// After a search for a name with a directory part: remembers the directory
// the name was relative to too, so that the next names relative to the
// same descriptor are found among the remembered directories.
void remember_base(path_resolver& resolver, std::string_view directory, std::string_view found)
{
    if (has_component(directory, "..") || directory.empty() || directory.front() == '/')
        return;
    path_buffer relative;
    if (!clean_join({}, directory, relative))  // "/sub/dir"
        return;
    std::string_view tail = relative.view();
    if (tail == "/" || found.size() <= tail.size() || !found.ends_with(tail))
        return;
    remember_path(resolver, found.substr(0, found.size() - tail.size()));
}

// The working directory, if it can be a base.
std::string_view base_of(const char* cwd)
{
    return cwd != nullptr && cwd[0] == '/' ? std::string_view(cwd) : std::string_view();
}

owned_string unresolved(path_resolver& resolver)
{
    ++resolver.counts.unresolved;
    return nullptr;
}

// A relative name below a working directory of PATH_MAX bytes or more (the
// kernel writes up to PATH_MAX + 10, and "<too_long>" for a longer one): no
// path there can be opened or verified, and none is searched for.
bool below_long_working_directory(path_resolver& resolver, std::string_view written,
                                  const char* cwd)
{
    if (written.front() == '/' || cwd == nullptr)
        return false;
    std::string_view directory = cwd;
    bool long_path = directory.size() >= PATH_MAX && directory.front() == '/';
    if (!long_path && directory != "<too_long>")
        return false;
    ++resolver.counts.long_working_directory;
    return true;
}

}  // namespace

void resolver_init(path_resolver& resolver, const char* const* roots, int root_count,
                   search_bounds bounds)
{
    resolver_finish(resolver);
    resolver.roots = roots;
    resolver.root_count = root_count;
    // Within what the queue's fields can hold.
    bounds.depth = std::clamp(bounds.depth, 0, 1000);
    bounds.directories = std::clamp(bounds.directories, 1, 65536);
    bounds.entries = std::max(bounds.entries, 0);
    bounds.directories_per_second = std::max(bounds.directories_per_second, 0);
    bounds.entries_per_second = std::max(bounds.entries_per_second, 0);
    resolver.bounds = bounds;
    resolver.plain_opens = false;
}

void resolver_finish(path_resolver& resolver)
{
    for (known_directory& known : resolver.known)
        forget(known);
    for (unfound_identity& unfound : resolver.unfound)
        unfound = {};
    for (checked_file& checked : resolver.files)
        checked = {};
    resolver.next_file = 0;
    resolver.space.reset();
    resolver.clock = 0;
    resolver.budget_started_ms = -1;
    resolver.budget_directories = 0;
    resolver.budget_entries = 0;
    resolver.counts = {};
}

owned_string resolve_created(path_resolver& resolver, const char* cwd, const char* name,
                             file_identity parent)
{
    ++resolver.clock;
    if (name == nullptr)
        return unresolved(resolver);
    std::string_view written = name;
    split_name parts = split(written);
    if (parts.last.empty() || parts.last == "." || parts.last == ".." || parts.last == "/")
        return unresolved(resolver);
    if (is_clean_absolute(written) && in_watched_tree(resolver, written)) {
        ++resolver.counts.fast;
        remember(resolver, parent, directory_of(written));
        return copy_string(written);
    }
    if (!parent.known)
        return unresolved(resolver);
    std::string_view base = base_of(cwd);
    if (below_long_working_directory(resolver, written, cwd))
        return unresolved(resolver);
    path_buffer directory;
    bool relative = written.front() != '/';
    if (!relative || !base.empty()) {
        // The name's directory part cleaned against the working directory.
        bool joined = clean_join(base, parts.directory, directory);
        if (known_directory* known = joined ? known_by_identity(resolver, parent) : nullptr;
            known != nullptr && directory.view() == known->path.get() &&
            now_ms() - known->checked_ms < RECHECK_AFTER_MS) {
            ++resolver.counts.recent;
            touch(resolver, *known);
            return path_in(directory.view(), parts.last);
        }
        if (joined && in_watched_tree(resolver, directory.view()) &&
            is_directory_at(resolver, directory.c_str(), parent)) {
            ++resolver.counts.verified;
            remember(resolver, parent, directory.view());
            return path_in(directory.view(), parts.last);
        }
        unique_fd opened;
        struct stat status;
        if (has_component(parts.directory, "..") &&
            physical_directory(base, parts.directory, directory, opened) &&
            fstat(opened.get(), &status) == 0 &&
            same_file(resolver, status, parent, opened.get(), "", false) &&
            in_watched_tree(resolver, directory.view()) &&
            is_directory_at(resolver, directory.c_str(), parent)) {
            ++resolver.counts.physical;
            remember(resolver, parent, directory.view());
            return path_in(directory.view(), parts.last);
        }
    }
    if (known_directory* known = known_by_identity(resolver, parent)) {
        if (is_directory_at(resolver, known->path.get(), parent)) {
            ++resolver.counts.cached;
            touch(resolver, *known);
            known->checked_ms = now_ms();
            return path_in(known->path.get(), parts.last);
        }
        forget(*known);
    }
    if (relative && !parts.directory.empty()) {
        known_directory* order[KNOWN_DIRECTORIES];
        int count = known_by_recency(resolver, order);
        for (int i = 0; i < count; ++i) {
            if (clean_join(order[i]->path.get(), parts.directory, directory) &&
                in_watched_tree(resolver, directory.view()) &&
                is_directory_at(resolver, directory.c_str(), parent)) {
                ++resolver.counts.cached;
                touch(resolver, *order[i]);
                remember(resolver, parent, directory.view());
                return path_in(directory.view(), parts.last);
            }
        }
    }
    if (recently_unfound(resolver, parent, true))
        return unresolved(resolver);
    if (search_result result = search(resolver, {parent, {}}, directory);
        result != search_result::found) {
        if (result == search_result::not_found)
            mark_unfound(resolver, parent, true);
        return unresolved(resolver);
    }
    ++resolver.counts.searched;
    remember(resolver, parent, directory.view());
    if (relative)
        remember_base(resolver, parts.directory, directory.view());
    return path_in(directory.view(), parts.last);
}

namespace {

checked_file* checked_recently(path_resolver& resolver, file_identity identity,
                               std::string_view path)
{
    long long now = now_ms();
    for (checked_file& checked : resolver.files)
        if (checked.path && same_identity(checked.identity, identity) &&
            path == checked.path.get() && now - checked.checked_ms < RECHECK_AFTER_MS)
            return &checked;
    return nullptr;
}

void remember_checked(path_resolver& resolver, file_identity identity, std::string_view path)
{
    checked_file& slot = resolver.files[resolver.next_file];
    resolver.next_file = (resolver.next_file + 1) % CHECKED_FILES;
    slot.path = copy_string(path);
    slot.identity = identity;
    slot.checked_ms = now_ms();
}

}  // namespace

owned_string resolve_existing(path_resolver& resolver, const char* cwd, const char* name,
                              file_identity file)
{
    ++resolver.clock;
    if (name == nullptr)
        return unresolved(resolver);
    std::string_view written = name;
    split_name parts = split(written);
    if (parts.last.empty() || parts.last == "." || parts.last == ".." || parts.last == "/")
        return unresolved(resolver);
    if (is_clean_absolute(written) && in_watched_tree(resolver, written)) {
        ++resolver.counts.fast;
        return copy_string(written);
    }
    if (!file.known)
        return unresolved(resolver);
    std::string_view base = base_of(cwd);
    if (below_long_working_directory(resolver, written, cwd))
        return unresolved(resolver);
    path_buffer path;
    bool relative = written.front() != '/';
    if (!relative || !base.empty()) {
        bool joined = clean_join(base, written, path);
        if (joined && checked_recently(resolver, file, path.view()) != nullptr) {
            ++resolver.counts.recent;
            return copy_string(path.view());
        }
        if (joined && in_watched_tree(resolver, path.view()) &&
            is_file_at(resolver, path.c_str(), file)) {
            ++resolver.counts.verified;
            remember_path(resolver, directory_of(path.view()));
            remember_checked(resolver, file, path.view());
            return copy_string(path.view());
        }
        unique_fd opened;
        struct stat status;
        path_buffer directory;
        component_buffer last;
        if (has_component(parts.directory, "..") && copy_component(parts.last, last) &&
            physical_directory(base, parts.directory, directory, opened) &&
            fstatat(opened.get(), last.text, &status, 0) == 0 &&
            same_file(resolver, status, file, opened.get(), last.text, true) &&
            clean_join(directory.view(), parts.last, path) &&
            in_watched_tree(resolver, path.view()) && is_file_at(resolver, path.c_str(), file)) {
            ++resolver.counts.physical;
            remember_path(resolver, directory.view());
            return copy_string(path.view());
        }
    }
    if (relative) {
        known_directory* order[KNOWN_DIRECTORIES];
        int count = known_by_recency(resolver, order);
        for (int i = 0; i < count; ++i) {
            if (clean_join(order[i]->path.get(), written, path) &&
                in_watched_tree(resolver, path.view()) &&
                is_file_at(resolver, path.c_str(), file)) {
                ++resolver.counts.cached;
                touch(resolver, *order[i]);
                remember_path(resolver, directory_of(path.view()));
                return copy_string(path.view());
            }
        }
    }
    if (recently_unfound(resolver, file, false))
        return unresolved(resolver);
    path_buffer directory;
    if (search_result result = search(resolver, {file, parts.last}, directory);
        result != search_result::found) {
        if (result == search_result::not_found)
            mark_unfound(resolver, file, false);
        return unresolved(resolver);
    }
    ++resolver.counts.searched;
    remember_path(resolver, directory.view());
    if (relative)
        remember_base(resolver, parts.directory, directory.view());
    return path_in(directory.view(), parts.last);
}
