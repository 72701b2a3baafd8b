// The layout of the complaint report's table, shared by its building
// (report.cpp) and its writing (report_output.cpp) only.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/log_line.h"
#include "report/report.h"

// A text owned by its record: the bytes as the kernel gave them, with the
// daemon's escapes undone (it may hold any byte, a zero among them).
struct raw_text {
    char* data = nullptr;
    std::size_t size = 0;
    std::string_view view() const { return {data, size}; }
};

// A device, by its machine id; named by the host name of its latest entry.
struct report_device {
    report_device* next_in_bucket = nullptr;
    std::uint64_t hash = 0;
    char machine_id[MACHINE_ID_LENGTH];
    char host[HOST_NAME_BYTES_MAX];
    std::size_t host_size = 0;
    std::uint64_t host_usec = 0;  // the time of the entry that named it
    int rank = 0;                 // its place in the order of devices
    int executables = 0;          // its rows, with --by-device
    long created = 0;
    long modified = 0;
    std::uint64_t first_usec = 0;
    std::uint64_t last_usec = 0;
    std::string_view id() const { return {machine_id, MACHINE_ID_LENGTH}; }
    std::string_view name() const { return {host, host_size}; }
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

// A row: an executable, or with --by-device an executable on one device.
struct report_executable {
    report_executable* next_in_bucket = nullptr;
    std::uint64_t hash = 0;
    report_device* device = nullptr;  // with --by-device; else the first one seen
    raw_text exe;
    bool known = false;     // false: no entry named it
    raw_text comms[REPORT_COMMS_MAX];
    int comm_count = 0;
    bool more_comms = false;
    report_file** files = nullptr;
    int file_count = 0;
    int file_room = 0;
    int distinct_files = 0;
    int devices = 0;        // the devices it wrote on, as far as the limits count them
    long created = 0;       // complaints by operation; together, all of them
    long modified = 0;
    long unlisted = 0;      // complaints about files beyond the limits
    std::uint64_t first_usec = 0;
    std::uint64_t last_usec = 0;
};

// That a row's executable wrote on a device: counted once per pair.
struct report_device_pair {
    report_device_pair* next_in_bucket = nullptr;
    std::uint64_t hash = 0;
    const report_executable* row = nullptr;
    const report_device* device = nullptr;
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
    report_settings settings;
    chained_index<report_device> devices_by_id;
    chained_index<report_executable> rows_by_key;
    chained_index<report_file> files_by_key;
    chained_index<report_device_pair> device_pairs;
    report_device** devices = nullptr;
    int device_count = 0;
    int device_room = 0;
    report_executable** rows = nullptr;
    int row_count = 0;
    int row_room = 0;
    int file_count = 0;
    std::size_t name_bytes = 0;
    long complaints = 0;
    long not_the_daemons = 0;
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
