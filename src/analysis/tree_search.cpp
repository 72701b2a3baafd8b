#include "analysis/tree_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "analysis/file_identities.h"
#include "common/unique_fd.h"

namespace {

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

struct search_state {
    mount_devices* devices = nullptr;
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
unique_fd open_beneath(tree_search& search, int root, const char* below)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (!search.plain_opens) {
        open_how how{};
        how.flags = flags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, root, below, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return unique_fd(static_cast<int>(fd));
        search.plain_opens = true;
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
bool search_root(tree_search& search, const char* root, const search_target& target,
                 search_state& state, path_buffer& out)
{
    search_space& space = *search.space;
    const search_bounds& bounds = search.bounds;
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
            opened = open_beneath(search, root_fd.get(), space.path);
            if (!opened.valid())
                continue;  // gone, or no longer a directory
        }
        int fd = next > 0 ? opened.get() : root_fd.get();
        ++state.directories;
        struct stat status;
        if (target.file_name.empty() && !target.any_name && fstat(fd, &status) == 0 &&
            is_recorded_file(state.devices, status, target.identity, fd, "", false))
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
                if (target.any_name && entry->d_ino == target.identity.inode &&
                    entry->d_type != DT_DIR) {
                    if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                        !S_ISDIR(status.st_mode) &&
                        is_recorded_file(state.devices, status, target.identity, fd,
                                         entry->d_name, false))
                        return found_path(root, space.path, name, out);
                }
                if (!target.file_name.empty() && name == target.file_name) {
                    if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                        is_recorded_file(state.devices, status, target.identity, fd,
                                         entry->d_name, false))
                        return found_path(root, space.path, {}, out);
                }
                if (type == DT_UNKNOWN) {
                    if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
                }
                if (type != DT_DIR)
                    continue;
                if (target.file_name.empty() && !target.any_name &&
                    entry->d_ino == target.identity.inode &&
                    fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(status.st_mode) &&
                    is_recorded_file(state.devices, status, target.identity, fd, entry->d_name,
                                     false))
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

}  // namespace

void tree_search_init(tree_search& search, const char* const* roots, int root_count,
                      search_bounds bounds, bool plain_opens)
{
    tree_search_finish(search);
    search.roots = roots;
    search.root_count = root_count;
    // Within what the queue's fields can hold.
    bounds.depth = std::clamp(bounds.depth, 0, 1000);
    bounds.directories = std::clamp(bounds.directories, 1, 65536);
    bounds.entries = std::max(bounds.entries, 0);
    bounds.directories_per_second = std::max(bounds.directories_per_second, 0);
    bounds.entries_per_second = std::max(bounds.entries_per_second, 0);
    search.bounds = bounds;
    search.plain_opens = plain_opens;
}

void tree_search_finish(tree_search& search)
{
    search.space.reset();
    for (search_budget& budget : search.budgets)
        budget = {};
}

namespace {

bool second_over(const search_budget& budget, long long now_ms)
{
    return budget.started_ms < 0 || now_ms - budget.started_ms >= 1000;
}

// The budget `user` spends at `now_ms`: its own, else a free one or the one
// whose second ended first, else the one the users beyond share. Its second
// begins anew when the one before is over.
search_budget& budget_of(tree_search& search, long long user, long long now_ms)
{
    search_budget* taken = nullptr;
    for (int i = 0; i < SEARCH_BUDGET_USERS; ++i) {
        search_budget& budget = search.budgets[i];
        if (budget.started_ms >= 0 && budget.user == user) {
            taken = &budget;
            break;
        }
        if (second_over(budget, now_ms) &&
            (taken == nullptr || budget.started_ms < taken->started_ms))
            taken = &budget;
    }
    if (taken == nullptr)
        taken = &search.budgets[SEARCH_BUDGET_USERS];
    if (taken != &search.budgets[SEARCH_BUDGET_USERS])
        taken->user = user;
    if (second_over(*taken, now_ms)) {
        taken->started_ms = now_ms;
        taken->directories = search.bounds.directories_per_second;
        taken->entries = search.bounds.entries_per_second;
    }
    return *taken;
}

}  // namespace

search_result search_trees(tree_search& search, mount_devices* devices,
                           const search_target& target, long long user, long long now_ms,
                           path_buffer& out, search_report& report)
{
    report = {};
    const search_bounds& bounds = search.bounds;
    search_budget& budget = budget_of(search, user, now_ms);
    // A search opens at least its root and reads its entries.
    if (budget.directories <= 0 || budget.entries <= 0)
        return search_result::over_budget;
    if (!search.space) {
        std::size_t directories = static_cast<std::size_t>(bounds.directories);
        std::size_t size = sizeof(search_space) + directories * sizeof(queued_directory) +
                           directories * NAME_MAX;
        void* block = std::malloc(size);
        if (block == nullptr)
            return search_result::not_found;
        auto* space = new (block) search_space;
        space->queue = reinterpret_cast<queued_directory*>(space + 1);
        space->names = reinterpret_cast<char*>(space->queue + directories);
        search.space.reset(space);
    }
    report.started = true;
    search_state state;
    state.devices = devices;
    state.directory_limit = std::min(bounds.directories, budget.directories);
    state.entry_limit = std::min(bounds.entries, budget.entries);
    bool found = false;
    for (int i = 0; i < search.root_count && !found && !state.exhausted; ++i)
        found = search_root(search, search.roots[i], target, state, out);
    budget.directories -= state.directories;
    budget.entries -= state.entries;
    report.directories = static_cast<unsigned long long>(state.directories);
    report.entries = static_cast<unsigned long long>(state.entries);
    if (found && target.any_name)
        found = is_recorded_file_at(devices, out.c_str(), target.identity);
    else if (found && target.file_name.empty())
        found = is_recorded_directory_at(devices, out.c_str(), target.identity);
    if (found && !target.file_name.empty()) {
        path_buffer file;
        found = clean_join(out.view(), target.file_name, file) &&
                is_recorded_file_at(devices, file.c_str(), target.identity);
    }
    if (found)
        return search_result::found;
    report.cut_short = state.cut_short;
    // Stopped by the budget rather than by its own bounds: not a search that
    // failed, so the identity is not taken as unfindable.
    bool budget_ended = state.exhausted && ((state.directory_limit < bounds.directories &&
                                             state.directories >= state.directory_limit) ||
                                            (state.entry_limit < bounds.entries &&
                                             state.entries >= state.entry_limit));
    return budget_ended ? search_result::over_budget : search_result::not_found;
}
