// What the classification passes over besides temporary names: writes by
// processes of some names, and writes to files of some names. Filled from the
// command line; the strings are the argument strings themselves.
#pragma once

constexpr int IGNORE_COMMS_MAX = 10;
constexpr int IGNORE_FILES_MAX = 15;

struct write_filter {
    const char* ignore_comms[IGNORE_COMMS_MAX] = {};
    int ignore_comm_count = 0;
    const char* ignore_files[IGNORE_FILES_MAX] = {};  // last components, no '/'
    int ignore_file_count = 0;
};
