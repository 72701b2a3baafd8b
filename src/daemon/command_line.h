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
// again. "--report" takes no operand ("No paths allowed with --report");
// "--since" and "--json" need it ("--since and --json need --report"), and a
// --since value that parse_since() does not read is "Invalid since value".
// The watching options are read beside --report and do nothing there.
parse_result parse_arguments(int argc, char** argv, daemon_settings& into);

// Whether the command line asks for the report: accepted as a report, or
// rejected after "--report" was read (a report's rejection is the report's
// to tell, on standard error). Parses without getopt's diagnostics.
bool asks_for_report(int argc, char** argv);

// The usage summary that "help" prints.
extern const char USAGE_TEXT[];
