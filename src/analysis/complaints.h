// The daemon's product: one line naming the process and the file it created or
// modified without a temporary file, with fields beside it that name the
// file, the operation and the writer (its executable, command line and ids)
// for the journal. The last RECENT_PATHS_MAX paths reported are remembered
// with the executable that wrote them, and a remembered path is not reported
// again for the same executable: another program writing the same file is
// named too.
#pragma once

#include "analysis/write_event.h"
#include "analysis/writer.h"
#include "common/complaint_fields.h"  // the MESSAGE_ID and the fields' names
#include <sys/queue.h>

constexpr int RECENT_PATHS_MAX = 10;

// One remembered path, allocated with its text right after the record.
struct recent_path {
    TAILQ_ENTRY(recent_path) link;
    const char* path = nullptr;
    // Beside a relative name not verified, the working directory named with
    // it (the same name from elsewhere can be another file); else null.
    const char* cwd = nullptr;
    const char* exe = nullptr;  // the writer's executable; null: not reported
};

// Oldest at the head, most recent at the tail.
struct recent_path_list {
    TAILQ_HEAD(recent_paths, recent_path) entries;
    int count = 0;

    recent_path_list() { TAILQ_INIT(&entries); }
    recent_path_list(const recent_path_list&) = delete;  // the last entry points into the head
    recent_path_list& operator=(const recent_path_list&) = delete;
};

// What follows the line's fixed wording when the path is a name as the
// records give it (path_form::as_recorded), before the working directory
// when the name is relative and the records gave one.
constexpr const char* UNVERIFIED_MARK = " (name not verified";

// Reports the write unless the path is remembered with the writer's
// executable (then it becomes the most recent again). Without memory for the new entry, nothing is reported.
// The fields are PATH, OPERATION ("created" or "modified"), COMM, EXE,
// CMDLINE, PID, PPID and UID, each left out when the call's records did not
// tell it; for a name not verified, PATH_VERIFIED ("no") and, beside a
// relative name, CWD too, and the line ends in "(name not verified)" or
// "(name not verified; working directory 'CWD')".
void complain(recent_path_list& recent, const writer& who, const char* path, bool created,
              path_form form);

// Forgets every remembered path.
void release_recent_paths(recent_path_list& recent);
