// Turning the command line into the daemon's settings and the list of watched
// paths.
#pragma once

struct daemon_settings;

// What the command line asks for besides watching.
enum class command_request { watch, help, version };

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
// again.
parse_result parse_arguments(int argc, char** argv, daemon_settings& into);

// The usage summary that "help" prints.
extern const char USAGE_TEXT[];
