// The daemon's option values, filled once from the command line and read-only
// afterwards.
#pragma once

constexpr int IGNORE_COMMS_MAX = 10;
constexpr int IGNORE_FILES_MAX = 15;

struct daemon_settings {
    int debug = 0;  // standard streams instead of the system log, plus debug lines
    const char* ignore_comms[IGNORE_COMMS_MAX] = {};  // argument strings, not copies
    int ignore_comm_count = 0;
    const char* ignore_files[IGNORE_FILES_MAX] = {};
    int ignore_file_count = 0;
    int create_delay = 0;  // seconds; 0 judges created files at once
};

extern daemon_settings settings;
