#include "daemon/command_line.h"

#include <getopt.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "audit/record_fields.h"
#include "common/report_options.h"
#include "daemon/settings.h"

namespace {

// A whole decimal number of seconds from 0 to INT_MAX, nothing else: a
// mistyped delay must not silently change what is reported.
bool parse_delay(std::string_view text, int& seconds)
{
    // The reader takes a sign, which a delay never has.
    return !text.empty() && text.front() != '-' && parse_number(text, 10, seconds);
}

parse_result reject(const char* reason)
{
    return {-1, reason};
}

// Values for the long options without a short form; beyond any character,
// below the report's (common/report_options.h).
enum long_only : int { CREATE_DELAY = 256, MODIFY_DELAY, VERSION };

constexpr int DAEMON_LONG_OPTION_COUNT = 7;

// What holds only once the whole command line is read. `report_option`: the
// first of the report's options read, or 0.
parse_result finish(int argc, int report_option)
{
    if (report_option != 0)
        return reject(report_option_needs_report(report_option));
    if (optind >= argc)
        return reject("No paths specified");
    return {optind, nullptr};
}

}  // namespace

const char USAGE_TEXT[] =
    "Usage: quillward [OPTION]... DIRECTORY...\n"
    "  or:  quillward --report [REPORT OPTION]...\n"
    "Report each process that creates or modifies a file below a DIRECTORY in\n"
    "place, instead of writing a temporary file and renaming it over the old one.\n"
    "The reports go to the journal (else the system log), at priority crit;\n"
    "--report sums up those in the journal.\n"
    "\n"
    "  -i, --ignore=COMM          ignore writes by processes named COMM (at most 10)\n"
    "  -f, --ignore-file=NAME     ignore writes to files named NAME, in any\n"
    "                             directory (at most 15; no '/')\n"
    "      --create-delay=SECONDS judge a created file SECONDS later, reporting it\n"
    "                             only if it still exists and is not empty\n"
    "      --modify-delay=SECONDS judge a modified file SECONDS later: opened\n"
    "                             without truncation, only if it is still the\n"
    "                             same, not empty and changed since; truncated,\n"
    "                             unless it is still the same and empty\n"
    "      --debug                report on standard error, and print what is\n"
    "                             watched and passed over on standard output\n"
    "      --report               print the complaints in the journal, one row per\n"
    "                             executable with the files it wrote; no DIRECTORY\n"
    "                             (quillward --report --help lists its options)\n"
    "  -h, --help                 print this help and exit\n"
    "      --version              print the version and exit\n"
    "\n"
    "Needs root or CAP_AUDIT_CONTROL (and CAP_AUDIT_READ beside an audit daemon);\n"
    "--report needs only read access to the journal.\n"
    "See quillward(8).\n";

parse_result parse_arguments(int argc, char** argv, daemon_settings& into)
{
    // The daemon's options, then the report's, then the table's end (the
    // entries not written are zero).
    option long_options[DAEMON_LONG_OPTION_COUNT + REPORT_LONG_OPTION_COUNT + 1] = {
        {"create-delay", required_argument, nullptr, CREATE_DELAY},
        {"debug", no_argument, &into.debug, 1},
        {"help", no_argument, nullptr, 'h'},
        {"ignore", required_argument, nullptr, 'i'},
        {"ignore-file", required_argument, nullptr, 'f'},
        {"modify-delay", required_argument, nullptr, MODIFY_DELAY},
        {"version", no_argument, nullptr, VERSION},
    };
    for (int i = 0; i < REPORT_LONG_OPTION_COUNT; ++i)
        long_options[DAEMON_LONG_OPTION_COUNT + i] = REPORT_LONG_OPTIONS[i];

    int report_option = 0;
    optind = 0;  // full re-initialisation of glibc's getopt
    for (;;) {
        int c = getopt_long(argc, argv, "i:f:h", long_options, nullptr);
        switch (c) {
        case -1:
            return finish(argc, report_option);
        case 0:
            break;  // --debug, stored by getopt through the flag pointer
        case 'h':
            return {-1, nullptr, command_request::help};
        case VERSION:
            return {-1, nullptr, command_request::version};
        case CREATE_DELAY:
            if (!parse_delay(optarg, into.create_delay))
                return reject("Invalid create-delay value");
            break;
        case MODIFY_DELAY:
            if (!parse_delay(optarg, into.modify_delay))
                return reject("Invalid modify-delay value");
            break;
        case REPORT_OPTION_REPORT:
            return {-1, nullptr, command_request::report};
        case 'i':
            if (into.filter.ignore_comm_count >= IGNORE_COMMS_MAX)
                return reject("Too many ignores");
            into.filter.ignore_comms[into.filter.ignore_comm_count++] = optarg;
            break;
        case 'f':
            if (into.filter.ignore_file_count >= IGNORE_FILES_MAX)
                return reject("Too many ignore files");
            if (std::strchr(optarg, '/') != nullptr)
                return reject("No / allowed in ignore filename");
            into.filter.ignore_files[into.filter.ignore_file_count++] = optarg;
            break;
        default:
            if (report_option_needs_report(c) == nullptr)
                return reject("Unrecognized arguments");
            if (report_option == 0)
                report_option = c;  // the report's to read, and only with --report
            break;
        }
    }
}

bool asks_for_report(int argc, char** argv)
{
    daemon_settings scratch;
    int saved_opterr = opterr;
    opterr = 0;  // the parse that follows says what is wrong, once
    parse_result parsed = parse_arguments(argc, argv, scratch);
    opterr = saved_opterr;
    return parsed.request == command_request::report;
}
