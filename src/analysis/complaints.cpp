#include "analysis/complaints.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "daemon/log.h"

recent_path_list recent_paths;

namespace {

recent_path* find_recent(const char* path)
{
    for (recent_path* entry = recent_paths.entries.first; entry != nullptr;
         entry = entry->link.next)
        if (std::strcmp(entry->path(), path) == 0)
            return entry;
    return nullptr;
}

recent_path* new_recent(const char* path)
{
    std::size_t size = std::strlen(path) + 1;
    void* block = std::malloc(sizeof(recent_path) + size);
    if (block == nullptr)
        return nullptr;
    auto* entry = new (block) recent_path;
    std::memcpy(reinterpret_cast<char*>(entry + 1), path, size);
    return entry;
}

void free_recent(recent_path* entry)
{
    entry->~recent_path();
    std::free(entry);
}

void report(const char* comm, const char* path, bool created)
{
    log_line& line = scratch_line();
    line_clear(line);
    line_append_escaped(line, comm);
    line_append(line, ": '");
    line_append_escaped(line, path);
    line_append(line, "' ");
    line_append(line, created ? "created" : "modified");
    line_append(line, " without using temporary file (will not complain about this file "
                      "again, for a while)\n");
    log_report(LOG_CRIT, line.text);
}

}  // namespace

void complain(const char* comm, const char* path, bool created)
{
    tail_queue<recent_path>& entries = recent_paths.entries;
    if (recent_path* known = find_recent(path)) {
        tail_queue_remove(entries, known);
        tail_queue_append(entries, known);
        return;
    }
    recent_path* entry = new_recent(path);
    if (entry == nullptr)
        return;
    if (recent_paths.count == RECENT_PATHS_MAX) {
        recent_path* oldest = entries.first;
        tail_queue_remove(entries, oldest);
        free_recent(oldest);
    } else {
        ++recent_paths.count;
    }
    tail_queue_append(entries, entry);
    report(comm, path, created);
}

void release_recent_paths()
{
    while (recent_path* entry = recent_paths.entries.first) {
        tail_queue_remove(recent_paths.entries, entry);
        free_recent(entry);
    }
    recent_paths.count = 0;
}
