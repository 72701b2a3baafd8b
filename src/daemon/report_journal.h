// The complaints in this machine's journal, read through libsystemd's
// sd-journal for the report: the entries whose MESSAGE_ID is the
// complaints', each field copied and bounded before the report sees it.
#pragma once

#include <cstdint>

#include "daemon/report.h"

struct sd_journal;

struct journal_complaints {
    sd_journal* journal = nullptr;
    // One room per field of complaint_fields, one byte longer than the
    // longest field taken, so that a longer one shows as too long.
    char rooms[6][REPORT_FIELD_MAX + 1];

    journal_complaints() = default;
    journal_complaints(const journal_complaints&) = delete;
    journal_complaints& operator=(const journal_complaints&) = delete;
    ~journal_complaints();
};

// Opens the journal files of this machine that the caller may read (the
// system's and the users'), keeps only the complaints, and starts at the
// first. 0, or the negative errno value of sd_journal_open,
// sd_journal_add_match or the seek.
int open_journal_complaints(journal_complaints& complaints);

// Whether any journal file was found to read (none: a device without the
// journal, or one that keeps it nowhere this user may read).
bool journal_has_files(const journal_complaints& complaints);

// The reader of the report over the opened journal.
complaint_reader journal_complaint_reader(journal_complaints& complaints);
