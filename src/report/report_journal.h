// The complaints in journal files, read through libsystemd's sd-journal
// for the report: this machine's system journal, or journal files collected
// from many devices (systemd-journal-remote's, or copies). Only the entries
// whose MESSAGE_ID is the complaints' are read; of each, the complaint's
// fields and journald's fields that tell who wrote it, each copied and
// bounded before the report sees it. The report's one user of libsystemd.
#pragma once

#include <cstddef>
#include <cstdint>

#include "report/report.h"

struct sd_journal;

// Where the entries are read: this machine's system journal, or the files
// given (each a file or a glob pattern, as journalctl --file takes them) and
// those in the directories given.
constexpr int JOURNAL_SOURCES_MAX = 64;        // directories, and patterns, each
constexpr int JOURNAL_FILES_MAX = 100000;      // files found, over all of them
struct journal_sources {
    const char* directories[JOURNAL_SOURCES_MAX] = {};
    int directory_count = 0;
    const char* patterns[JOURNAL_SOURCES_MAX] = {};
    int pattern_count = 0;
};

struct journal_complaints {
    sd_journal* journal = nullptr;
    bool local = false;        // reading this machine's journal
    char** files = nullptr;    // else the files, one after the other, in order
    int file_count = 0;
    int next_file = 0;
    const char* current = nullptr;  // the file read or failed, for a message
    // One room per field read, one byte longer than the longest field taken,
    // so that a longer one shows as too long.
    char complaint_rooms[6][REPORT_FIELD_MAX + 1];
    char origin_rooms[6][ORIGIN_FIELD_MAX + 1];

    journal_complaints() = default;
    journal_complaints(const journal_complaints&) = delete;
    journal_complaints& operator=(const journal_complaints&) = delete;
    ~journal_complaints();
};

// What opening found.
enum class journal_opening {
    opened,
    no_files,      // no journal file to read (this user may read none, or none was found)
    failed,        // `error`, with `complaints.current` the directory or pattern when it was one
};

// This machine's system journal when `sources` names nothing: its files in
// /run/log/journal and /var/log/journal of this machine's id that the caller
// may read, not the users' own files. Else each file matching a pattern,
// and each file of a directory and of its subdirectories named by a machine
// id, as journalctl --directory reads them, in the order of their paths.
// `error` is the negative errno value of what failed.
journal_opening open_journal_complaints(journal_complaints& complaints,
                                        const journal_sources& sources, int& error);

// The next complaint into `entry` (its views valid until the next call):
// 1, or 0 after the last. A negative errno value when a file could not be
// opened or read: `complaints.current` names it (null: the machine's
// journal), and the next call goes on with the next file.
int next_journal_complaint(journal_complaints& complaints, journal_entry& entry);
