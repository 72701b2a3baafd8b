// The daemon's product: one line naming the process and the file it created or
// modified without a temporary file, with fields beside it that name the
// file, the operation and the writer (its executable, command line and ids)
// for the journal. The last RECENT_PATHS_MAX paths reported are remembered,
// and a remembered path is not reported again.
#pragma once

#include "analysis/writer.h"
#include "common/tail_queue.h"

// The journal's MESSAGE_ID of every complaint; the catalog entry
// (dist/quillward.catalog) explains it under this id.
constexpr const char* COMPLAINT_MESSAGE_ID = "0ed1cdd229d54abf8f725bdbdd5461a4";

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
// The fields are PATH, OPERATION ("created" or "modified"), COMM, EXE,
// CMDLINE, PID, PPID and UID, each left out when the call's records did not
// tell it.
void complain(recent_path_list& recent, const writer& who, const char* path, bool created);

// Forgets every remembered path.
void release_recent_paths(recent_path_list& recent);
