// The daemon's option values, filled once from the command line and read-only
// afterwards; owned by the start-up, which hands each part what it reads.
#pragma once

#include <cstdint>

#include "analysis/write_filter.h"

// What "--report" asks for: the complaints in the journal, as a table or as
// JSON, from a time on.
struct report_options {
    int requested = 0;            // --report: read the journal instead of watching
    int json = 0;                 // --json: one JSON object per executable
    bool since_given = false;     // --since: only complaints from `since_usec` on
    std::int64_t since_usec = 0;  // microseconds since the epoch
};

struct daemon_settings {
    int debug = 0;        // standard streams instead of the system log, plus debug lines
    write_filter filter;  // ignored process and file names
    int create_delay = 0; // seconds; 0 judges created files at once
    int modify_delay = 0; // seconds; 0 judges modified files at once
    report_options report;
};
