// The report's command line (`quillward --report`) as both programs know it:
// its long options, read by the report's own parser and known to the
// daemon's, which hands a command line holding --report to the report
// program whatever the order of the options, and refuses the report's
// options without it; and its exit statuses. One list, so that the two
// parsers cannot drift apart.
#pragma once

#include <getopt.h>

// getopt_long's values of the report's options, beyond any character and
// any value of the daemon's own options.
enum report_option : int {
    REPORT_OPTION_REPORT = 512,
    REPORT_OPTION_SINCE,
    REPORT_OPTION_JSON,
    REPORT_OPTION_DIRECTORY,
    REPORT_OPTION_FILE,
    REPORT_OPTION_BY_DEVICE,
    REPORT_OPTION_DAEMON_USER,
};

inline constexpr int REPORT_LONG_OPTION_COUNT = 7;

inline constexpr option REPORT_LONG_OPTIONS[REPORT_LONG_OPTION_COUNT] = {
    {"by-device", no_argument, nullptr, REPORT_OPTION_BY_DEVICE},
    {"daemon-user", required_argument, nullptr, REPORT_OPTION_DAEMON_USER},
    {"directory", required_argument, nullptr, REPORT_OPTION_DIRECTORY},
    {"file", required_argument, nullptr, REPORT_OPTION_FILE},
    {"json", no_argument, nullptr, REPORT_OPTION_JSON},
    {"report", no_argument, nullptr, REPORT_OPTION_REPORT},
    {"since", required_argument, nullptr, REPORT_OPTION_SINCE},
};

// The report's exit statuses beside 0 (printed) and 1 (a rejected command
// line, a journal file that could not be opened or read, standard output not
// written): the daemon's too, where a build without the journal has no
// report program.
inline constexpr int REPORT_STATUS_NO_COMPLAINT = 2;  // no complaint of the daemon (since the time asked)
inline constexpr int REPORT_STATUS_NO_JOURNAL = 3;    // no journal file to read

// "--NAME needs --report", the daemon's rejection of a report option given
// without --report; null for a value that is not a report option.
constexpr const char* report_option_needs_report(int value)
{
    switch (value) {
    case REPORT_OPTION_SINCE: return "--since needs --report";
    case REPORT_OPTION_JSON: return "--json needs --report";
    case REPORT_OPTION_DIRECTORY: return "--directory needs --report";
    case REPORT_OPTION_FILE: return "--file needs --report";
    case REPORT_OPTION_BY_DEVICE: return "--by-device needs --report";
    case REPORT_OPTION_DAEMON_USER: return "--daemon-user needs --report";
    default: return nullptr;
    }
}
