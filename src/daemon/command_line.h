// Turning the command line into the daemon's settings and the list of watched
// paths.
#pragma once

struct daemon_settings;

// What the command line asks for besides watching.
enum class command_request { watch, help, version, report };

struct parse_result {
    int first_operand;          // index in argv of the first watched path
    const char* rejection;      // null when accepted, else the reason
    command_request request = command_request::watch;
};

// Parses argv into `into`. On a rejection `rejection` names the reason (the
// error shown beside it is EINVAL); the fields read so far stay filled (the debug flag among
// them, which decides where the rejection is reported). "help" or "version"
// ends the parse where it stands, accepted, with no operand needed. getopt's
// own diagnostics go to standard error. Resets getopt, so it may be called
// again. "--report" ends the parse too, accepted as the report: the whole
// command line is the report program's (report_dispatch.h), which reads it
// again with its own rules. The report's other options
// (common/report_options.h) are passed over, and rejected without --report
// ("--since needs --report").
parse_result parse_arguments(int argc, char** argv, daemon_settings& into);

// Whether the command line asks for the report: "--report" read before
// anything the daemon rejects, "help" or "version". Parses without getopt's
// diagnostics.
bool asks_for_report(int argc, char** argv);

// The usage summary that "help" prints.
extern const char USAGE_TEXT[];
