// The daemon's option values, filled once from the command line and read-only
// afterwards; owned by the start-up, which hands each part what it reads.
#pragma once

#include "analysis/write_filter.h"

struct daemon_settings {
    int debug = 0;        // standard streams instead of the system log, plus debug lines
    write_filter filter;  // ignored process and file names
    int create_delay = 0; // seconds; 0 judges created files at once
    int modify_delay = 0; // seconds; 0 judges modified files at once
};
