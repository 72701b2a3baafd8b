// The complaints of the journal summed up: one row per executable (its
// process names, how many distinct files it wrote, how many complaints said
// created and modified, when it was first and last seen) and below it each
// file with its operation and how often it was reported; as a table or as
// one JSON object per executable.
//
// The entries come through a reader (report_journal.h reads the journal;
// the tests feed canned ones). Every field was chosen by a watched program,
// or by anyone who writes to the journal: each is bounded by the reader,
// taken as the daemon's escaped form (\xHH undone) and escaped again when
// written, so that the table shows each name as every line of the daemon
// does, and a field forged with raw control bytes cannot break a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// One complaint's fields as the journal holds them, without the QUILLWARD_
// prefix. A field the entry does not hold has a null data().
struct complaint_fields {
    std::string_view exe, comm, path, cwd, operation, path_verified;
    std::uint64_t realtime_usec = 0;
};

// The longest field a complaint of the daemon holds: a path of the longest
// the kernel takes (PATH_MAX less its terminating zero), every byte escaped
// as \xHH. A longer one is not the daemon's. Escaped again, such a field
// still fits one log line.
constexpr std::size_t REPORT_FIELD_MAX = 4 * (4096 - 1);

// Where the entries come from: next() fills `into` (its views valid until the
// next call) and returns 1, returns 0 after the last entry, or a negative
// errno value when reading failed.
struct complaint_reader {
    int (*next)(void* source, complaint_fields& into);
    void* source;
};

// How much the report holds at most, whatever the journal holds.
constexpr int REPORT_EXECUTABLES_MAX = 10000;
constexpr int REPORT_FILES_MAX = 100000;  // rows of files, over all executables
constexpr int REPORT_COMMS_MAX = 16;      // process names listed per executable

struct report_table;  // opaque: report.cpp owns its layout

// The complaints read from `reader` from `since_usec` on (earlier entries are
// passed over), grouped. Null when memory is short at the start. An entry
// without a path, with an operation other than "created" or "modified",
// or with a field longer than REPORT_FIELD_MAX is counted as not understood;
// one beyond the limits above is counted where it can be (its executable's
// totals) and left out of the lists. `read_error` is 0, or the negative errno
// value with which the reader stopped.
report_table* build_report(const complaint_reader& reader, std::uint64_t since_usec,
                           int& read_error);

void free_report(report_table* table);

// The number of complaints the table holds (0: nothing to print).
long report_complaint_count(const report_table& table);

// Entries that were not understood, and complaints left out of the lists.
long report_not_understood(const report_table& table);
long report_left_out(const report_table& table);

// The table as text on `out`: per executable, most files first (then by
// name), the line
//   EXE (COMM, COMM): N files, N created, N modified, first seen TIME, last seen TIME
// and below it one line per file, by path,
//   <four spaces>OPERATION COUNTx 'PATH'
// with the names escaped as the daemon's lines escape them ("(unknown
// executable)" when no entry said), a path not verified followed by
// " (name not verified)" or " (name not verified; working directory 'CWD')",
// the times in local time. The table lends its room for the escaped names.
// False when writing failed.
bool print_report_text(report_table& table, std::FILE* out);

// One JSON object per executable, one per line, in the same order:
//   {"host":H,"machine_id":M,"executable":E,"processes":[...],"files":N,
//    "created":N,"modified":N,"first_seen":T,"last_seen":T,
//    "reports":[{"path":P,"operation":O,"count":N}...]}
// with "verified":false and "cwd" in a report of a name not verified,
// "executable":null when no entry said, "more_processes":true after
// REPORT_COMMS_MAX names, "unlisted":N when files were left out, the times in UTC ("YYYY-MM-DDTHH:MM:SSZ"). Every string holds the
// name as the text shows it (\xHH for the bytes below 0x20, 0x7f and the
// backslash), and \xHH too for each byte that is not part of UTF-8, with
// '"' and '\' escaped as JSON wants: valid UTF-8 JSON, whatever the names.
// False when writing failed.
bool print_report_json(report_table& table, std::string_view host, std::string_view machine_id,
                       std::FILE* out);
