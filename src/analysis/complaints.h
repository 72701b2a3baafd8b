// The daemon's product: one line naming the process and the file it created or
// modified without a temporary file. The last RECENT_PATHS_MAX paths reported
// are remembered, and a remembered path is not reported again.
#pragma once

#include "common/tail_queue.h"

constexpr int RECENT_PATHS_MAX = 10;

// One remembered path, allocated with its text right after the record.
struct recent_path {
    tail_link<recent_path> link;
    const char* path = nullptr;
};

// Oldest at the head, most recent at the tail.
struct recent_path_list {
    tail_queue<recent_path> entries;
    int count = 0;
};

// Reports the write unless the path is remembered (then it becomes the most
// recent again). Without memory for the new entry, nothing is reported.
void complain(recent_path_list& recent, const char* comm, const char* path, bool created);

// Forgets every remembered path.
void release_recent_paths(recent_path_list& recent);
