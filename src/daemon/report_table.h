// The layout of the complaint report's table, shared by its building
// (report.cpp) and its writing (report_output.cpp) only.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/log_line.h"
#include "daemon/report.h"

// A text owned by its record: the bytes as the kernel gave them, with the
// daemon's escapes undone (it may hold any byte, a zero among them).
struct raw_text {
    char* data = nullptr;
    std::size_t size = 0;
    std::string_view view() const { return {data, size}; }
};

struct report_executable;

struct report_file {
    report_file* next_in_bucket = nullptr;
    std::uint64_t hash = 0;
    report_executable* owner = nullptr;
    raw_text path;
    raw_text cwd;           // beside a name not verified, when the entry named one
    bool has_cwd = false;
    bool unverified = false;
    bool created = false;
    long count = 0;
};

struct report_executable {
    report_executable* next_in_bucket = nullptr;
    std::uint64_t hash = 0;
    raw_text exe;
    bool known = false;     // false: no entry named it
    raw_text comms[REPORT_COMMS_MAX];
    int comm_count = 0;
    bool more_comms = false;
    report_file** files = nullptr;
    int file_count = 0;
    int file_room = 0;
    int distinct_files = 0;
    long created = 0;       // complaints by operation; together, all of them

    long modified = 0;
    long unlisted = 0;      // complaints about files beyond REPORT_FILES_MAX
    std::uint64_t first_usec = 0;
    std::uint64_t last_usec = 0;
};

// Records chained by hash, so that a journal of many complaints is summed
// up in one pass whatever its size (searched and grown in report.cpp).
template <typename T>
struct chained_index {
    T** buckets = nullptr;
    std::size_t size = 0;  // a power of two, or 0 before the first record
    std::size_t count = 0;
};

struct report_table {
    chained_index<report_executable> executables_by_name;
    chained_index<report_file> files_by_key;
    report_executable** executables = nullptr;
    int executable_count = 0;
    int executable_room = 0;
    int file_count = 0;
    long complaints = 0;
    long not_understood = 0;
    long left_out = 0;
    // One entry's fields unescaped, then each name escaped again as it is
    // written: the table's own rooms, sized for the longest field.
    char exe_room[REPORT_FIELD_MAX];
    char comm_room[REPORT_FIELD_MAX];
    char path_room[REPORT_FIELD_MAX];
    char cwd_room[REPORT_FIELD_MAX];
    char name_room[log_line::capacity];
    log_line name = line_in(name_room, sizeof name_room);
};
