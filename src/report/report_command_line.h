// The report's command line: `quillward --report [OPTION]...`, which the
// daemon hands on as it is, or the report program's own, where --report may
// be left out.
#pragma once

#include <cstdint>
#include <ctime>

#include "report/report_journal.h"
#include "report/report_origin.h"
#include "report/report_time.h"

struct report_request {
    bool help = false;            // -h, --help: the usage, nothing read
    bool json = false;            // --json
    bool by_device = false;       // --by-device
    bool since_given = false;     // --since
    std::int64_t since_usec = 0;  // microseconds since the epoch
    journal_sources sources;      // --directory, --file (none: this machine's journal)
    daemon_users users;           // --daemon-user
};

struct report_parse {
    const char* rejection = nullptr;  // null when accepted, else the reason
    // With "Invalid since value": the value, and how it was not read.
    const char* since_text = nullptr;
    since_reading since = since_reading::read;
    clock_change change;
};

// Parses argv (`now` for a relative --since). The rejections: "Unrecognized
// arguments" (an option the report does not have, the daemon's watching
// options among them, or a missing argument, after getopt's own diagnostic
// on standard error), "No paths allowed with --report" (an operand),
// "Invalid since value", "Too many directories" or "Too many files" (more
// than JOURNAL_SOURCES_MAX of either), "Too many daemon users" (more than
// DAEMON_USERS_MAX), "Unknown daemon user" (a name this machine does not
// know; a number is taken as it is). --help ends the parse where it stands.
// Resets getopt, so it may be called again.
report_parse parse_report_arguments(int argc, char** argv, std::time_t now, report_request& into);

// The usage summary that --help prints.
extern const char REPORT_USAGE_TEXT[];
