// The complaints of the journal summed up: one row per executable (its
// process names, how many distinct files it wrote, how many complaints said
// created and modified, on how many devices, when it was first and last
// seen) and below it each file with its operation and how often it was
// reported; or, by device, one block per device with its own rows; as a
// table or as JSON.
//
// The entries come from a reader (report_journal.h reads journal files; the
// tests give canned ones). Only those the daemon wrote count
// (report_origin.h); the others are counted apart, so that an entry forged
// with the complaints' MESSAGE_ID shows, as such. Every field of a complaint
// was chosen by a watched program: each is bounded by the reader, taken as
// the daemon's escaped form (\xHH undone) and escaped again when written, so
// that the table shows each name as every line of the daemon does, and a
// field with raw control bytes cannot break a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "report/report_origin.h"

// One complaint's fields as the journal holds them, without the QUILLWARD_
// prefix. A field the entry does not hold has a null data().
struct complaint_fields {
    std::string_view exe, comm, path, cwd, operation, path_verified;
};

// One entry with the complaints' MESSAGE_ID.
struct journal_entry {
    complaint_fields complaint;
    entry_origin origin;
    std::uint64_t realtime_usec = 0;
};

// The longest field a complaint of the daemon holds: a path of the longest
// the kernel takes (PATH_MAX less its terminating zero), every byte escaped
// as \xHH. A longer one is not the daemon's. Escaped again, such a field
// still fits one log line.
constexpr std::size_t REPORT_FIELD_MAX = 4 * (4096 - 1);

// Process names listed per row; more are shown as "...".
constexpr int REPORT_COMMS_MAX = 16;

// How much the report holds at most, whatever the journals hold: enough for
// a campaign on a fleet of thousands of devices (bench/README.md: a million
// complaints of a thousand devices take a small part of it). What is beyond
// is counted where it can be and left out of the lists.
struct report_limits {
    int devices = 10000;
    int rows = 100000;             // executables; with --by-device, each device's
    int files = 1000000;           // rows of files, over all rows
    long device_pairs = 1000000;   // executables seen on a device, for the counts of devices
    std::size_t name_bytes = std::size_t{256} << 20;  // the names kept, together
};

// What a table is built for.
struct report_settings {
    std::uint64_t since_usec = 0;  // earlier entries are passed over
    bool by_device = false;        // rows per device and executable
    daemon_users users;            // the users the daemon may run as, beside root
    report_limits limits;
};

struct report_table;  // opaque: report.cpp owns its layout

// An empty table; null when memory is short.
report_table* new_report(const report_settings& settings);

// Takes one entry: passed over before the start; counted apart when the
// daemon did not write it (report_not_the_daemons); counted as not
// understood when it has no path, an operation other than "created" or
// "modified", a PATH_VERIFIED other than "no", or a field longer than
// REPORT_FIELD_MAX; otherwise a complaint, listed within the limits.
void take_entry(report_table& table, const journal_entry& entry);

// Puts the rows in their order: devices by host name (then machine id),
// executables with the most files first (then the most complaints, the most
// devices, by name), files by path. Once, after the last entry.
void finish_report(report_table& table);

void free_report(report_table* table);

// The complaints the table holds (0: nothing to print but the count of
// entries the daemon did not write).
long report_complaint_count(const report_table& table);

// Entries with the complaints' MESSAGE_ID that the daemon did not write.
long report_not_the_daemons(const report_table& table);

// The daemon's entries that were not understood, and complaints left out of
// the lists.
long report_not_understood(const report_table& table);
long report_left_out(const report_table& table);

// The table as text on `out`. Per executable, in order, the line
//   EXE (COMM, COMM): N files, N created, N modified, on N devices, first seen TIME, last seen TIME
// and below it one line per file, by path,
//   <four spaces>OPERATION COUNTx 'PATH'
// with the names escaped as the daemon's lines escape them ("(unknown
// executable)" when no entry said), a path not verified followed by
// " (name not verified)" or " (name not verified; working directory 'CWD')",
// the times in local time. By device, a line per device
//   device HOST (MACHINE_ID): N executables, N created, N modified, first seen TIME, last seen TIME
// with its rows below it, each indented by four spaces more, without their
// count of devices. Then, when the daemon did not write some entries,
//   N entries with the complaints' MESSAGE_ID not written by the daemon, left out
// The table lends its room for the escaped names. False when writing failed.
bool print_report_text(report_table& table, std::FILE* out);

// JSON, one object per line, in the same order. Per executable:
//   {"host":H,"machine_id":M,"devices":N,"executable":E,"processes":[...],
//    "files":N,"created":N,"modified":N,"first_seen":T,"last_seen":T,
//    "reports":[{"path":P,"operation":O,"count":N}...]}
// with "host" and "machine_id" those of its device, null when it wrote on
// several; "verified":false and "cwd" in a report of a name not verified;
// "executable":null when no entry said; "more_processes":true after
// REPORT_COMMS_MAX names; "unlisted":N when files were left out. By device:
//   {"host":H,"machine_id":M,"created":N,"modified":N,"first_seen":T,
//    "last_seen":T,"executables":[{"executable":E,...}...]}
// with the same objects without host, machine id and devices. Then, when the
// daemon did not write some entries, {"not_written_by_the_daemon":N}. The
// times are in UTC ("YYYY-MM-DDTHH:MM:SSZ", which --since takes back).
// Every string holds the name as the text shows it (\xHH for the bytes below
// 0x20, 0x7f and the backslash), and \xHH too for each byte that is not part
// of UTF-8, with '"' and '\' escaped as JSON wants: valid UTF-8 JSON,
// whatever the names. False when writing failed.
bool print_report_json(report_table& table, std::FILE* out);
