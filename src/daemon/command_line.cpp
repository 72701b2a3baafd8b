/*
 * Reads the options with getopt_long into the settings, then checks the combinations that depend
 * on the whole line. Each option's value is checked as it is met, and the first bad one ends the
 * parse with a reason. Conflicts between options wait for finish(), so their order does not matter
 * there. asks_for_report() runs the same parser on throwaway settings, which works because each
 * parse resets getopt and fields read before a rejection stay filled.
 */
#include "daemon/command_line.h"

#include <getopt.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string_view>

#include "audit/record_fields.h"
#include "daemon/report_time.h"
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

// Values for the long options without a short form; beyond any character.
enum long_only : int { CREATE_DELAY = 256, MODIFY_DELAY, VERSION, REPORT, SINCE, JSON };

// What holds only once the whole command line is read.
parse_result finish(int argc, const daemon_settings& into)
{
    // getopt has moved the operands behind the options by now, so `optind` is the index of the
    // first path, or `argc` when there is none.
    const report_options& report = into.report;
    if (report.requested) {
        if (optind < argc)
            return reject("No paths allowed with --report");
        return {-1, nullptr, command_request::report};
    }
    // Tested before the missing paths: a lone --json is told that it needs --report, not that a
    // path is missing.
    if (report.json || report.since_given)
        return reject("--since and --json need --report");
    if (optind >= argc)
        return reject("No paths specified");
    return {optind, nullptr};
}

}  // namespace

// The limits of 10 and 15 are plain text here, not built from IGNORE_COMMS_MAX and
// IGNORE_FILES_MAX, so a change to either constant needs an edit here too.
const char USAGE_TEXT[] =
    "Usage: quillward [OPTION]... DIRECTORY...\n"
    "  or:  quillward --report [--since=TIME] [--json]\n"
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
    "      --since=TIME           with --report: only complaints from TIME on:\n"
    "                             @SECONDS since the epoch, YYYY-MM-DD[ HH:MM[:SS]]\n"
    "                             in local time, or -N followed by s, m, h or d\n"
    "      --json                 with --report: one JSON object per executable\n"
    "  -h, --help                 print this help and exit\n"
    "      --version              print the version and exit\n"
    "\n"
    "Needs root or CAP_AUDIT_CONTROL (and CAP_AUDIT_READ beside an audit daemon);\n"
    "--report needs only read access to the journal.\n"
    "See quillward(8).\n";

parse_result parse_arguments(int argc, char** argv, daemon_settings& into)
{
    // Built anew for each call because the --debug entry holds the address of this call's
    // `into.debug`.
    const option long_options[] = {
        {"create-delay", required_argument, nullptr, CREATE_DELAY},
        {"debug", no_argument, &into.debug, 1},
        {"help", no_argument, nullptr, 'h'},
        {"ignore", required_argument, nullptr, 'i'},
        {"ignore-file", required_argument, nullptr, 'f'},
        {"json", no_argument, nullptr, JSON},
        {"modify-delay", required_argument, nullptr, MODIFY_DELAY},
        {"report", no_argument, nullptr, REPORT},
        {"since", required_argument, nullptr, SINCE},
        {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };

    optind = 0;  // full re-initialisation of glibc's getopt
    for (;;) {
        int c = getopt_long(argc, argv, "i:f:h", long_options, nullptr);
        switch (c) {
        case -1:
            return finish(argc, into);
        case 0:
            break;  // --debug, stored by getopt through the flag pointer
        case 'h':
            // Returns at once, so later arguments go unread: "--help --bogus" is accepted, while
            // "--bogus --help" is rejected.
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
        case REPORT:
            // Merely noted, since --json or --since may still follow or may have come before;
            // finish() judges them together.
            into.report.requested = 1;
            break;
        case JSON:
            into.report.json = 1;
            break;
        case SINCE:
            // The current time is passed in as the base for relative values such as -2h.
            if (!parse_since(optarg, std::time(nullptr), into.report.since_usec))
                return reject("Invalid since value");
            // Kept apart from the value, so that finish() can tell a given --since from an absent
            // one whatever time it names, @0 included.
            into.report.since_given = true;
            break;
        case 'i':
            // The count is also the next free index, so the check has to come before the store: a
            // full array refuses the next name instead of writing past its end.
            if (into.filter.ignore_comm_count >= IGNORE_COMMS_MAX)
                return reject("Too many ignores");
            into.filter.ignore_comms[into.filter.ignore_comm_count++] = optarg;
            break;
        case 'f':
            if (into.filter.ignore_file_count >= IGNORE_FILES_MAX)
                return reject("Too many ignore files");
            // A name is meant to match in any directory, which a path would contradict.
            if (std::strchr(optarg, '/') != nullptr)
                return reject("No / allowed in ignore filename");
            into.filter.ignore_files[into.filter.ignore_file_count++] = optarg;
            break;
        // getopt returns '?' for an unknown option and for a missing argument alike, so both get
        // this reason.
        default:
            return reject("Unrecognized arguments");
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
    // A rejection counts if --report came before the bad option: "--report --since=bad" gives
    // true, but "--since=bad --report" gives false because the parse stops first. "--report
    // --help" is accepted as help, so it gives false as well.
    return parsed.request == command_request::report ||
           (parsed.rejection != nullptr && scratch.report.requested);
}
