/*
 * Turns the report's arguments into a report_request, one option per turn of a getopt_long loop,
 * and holds the usage text. The first rejection or --help ends the loop, and what earlier options
 * stored stays in the request, so a caller must look at the rejection before using it. Texts are
 * stored as pointers into argv, which therefore has to outlive the request. Limits are checked
 * before each store, since the lists are fixed arrays.
 */
#include "report/report_command_line.h"

#include <getopt.h>
#include <pwd.h>

#include <cstdint>
#include <string_view>

#include "common/report_options.h"

namespace {

// Only the pointer is kept, so the reason must be a string that lasts, such as a literal. The
// since reading stays `read`, which marks the rejection as having no details.
report_parse reject(const char* reason)
{
    report_parse parsed;
    parsed.rejection = reason;
    return parsed;
}

// A user id in decimal, or a user name of this machine.
bool read_user(const char* text, uid_t& uid)
{
    std::string_view digits = text;
    // Ten digits are enough for 4294967295, the largest 32-bit value, and cannot overflow the
    // 64-bit sum. Longer digit strings are looked up as names instead.
    if (!digits.empty() && digits.size() <= 10 &&
        digits.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t value = 0;
        for (char c : digits)
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // 4294967296 has ten digits but is one too large: it is refused here, without being tried
        // as a name.
        if (value > UINT32_MAX)
            return false;
        uid = static_cast<uid_t>(value);
        return true;
    }
    passwd entry{};
    passwd* found = nullptr;
    char room[4096];
    // getpwnam_r returns 0 and leaves `found` null when there is no such name, so both results
    // have to be tested.
    if (getpwnam_r(text, &entry, room, sizeof room, &found) != 0 || found == nullptr)
        return false;
    uid = found->pw_uid;
    return true;
}

}  // namespace

// The limit of 64 and the exit statuses are written out in the text, so a change to their
// constants must be made here too.
const char REPORT_USAGE_TEXT[] =
    "Usage: quillward --report [OPTION]...\n"
    "Print the complaints of quillward in the journal: one row per executable\n"
    "with the files it created or modified in place, from this machine's\n"
    "system journal or from journals collected from many devices. Only the\n"
    "entries the daemon wrote are counted (journald's own fields say who\n"
    "wrote each); the others are counted on a line of their own.\n"
    "\n"
    "      --since=TIME       only complaints from TIME on: @SECONDS since the\n"
    "                         epoch; YYYY-MM-DD[ HH:MM[:SS[.FRACTION]]] in local\n"
    "                         time, or with 'T' and Z or +HH:MM as RFC 3339\n"
    "                         writes it; or -N followed by s, m, h or d\n"
    "      --json             one JSON object per executable (or device)\n"
    "      --directory=DIR    read the journal files in DIR (as collected by\n"
    "                         systemd-journal-remote) instead of this machine's\n"
    "      --file=FILE        read FILE, or the files matching the pattern FILE\n"
    "                         (both may be given, each up to 64 times)\n"
    "      --by-device        one block per device (host name and machine id)\n"
    "      --daemon-user=USER count the entries of USER (a name or a number) as\n"
    "                         the daemon's too, beside root's\n"
    "  -h, --help             print this help and exit\n"
    "\n"
    "Exit status: 0 printed, 1 failed (what was read is still printed),\n"
    "2 no complaint, 3 no journal file. See quillward(8).\n";

report_parse parse_report_arguments(int argc, char** argv, std::time_t now, report_request& into)
{
    // The two extra places are for help at the front and for the zeroed entry at the end, by which
    // getopt_long knows where the table stops.
    option long_options[REPORT_LONG_OPTION_COUNT + 2] = {{"help", no_argument, nullptr, 'h'}};
    for (int i = 0; i < REPORT_LONG_OPTION_COUNT; ++i)
        long_options[1 + i] = REPORT_LONG_OPTIONS[i];

    optind = 0;  // full re-initialisation of glibc's getopt
    for (;;) {
        int c = getopt_long(argc, argv, "h", long_options, nullptr);
        switch (c) {
        case -1:
            // getopt_long by default moves operands behind the options, so one standing anywhere
            // on the line is found here, once the options are done.
            if (optind < argc)
                return reject("No paths allowed with --report");
            return report_parse{};
        case 'h':
            // `--help --bogus` is accepted, as the rest is not looked at, while `--bogus --help`
            // is rejected at its first argument.
            into.help = true;
            return report_parse{};
        case REPORT_OPTION_REPORT:
            break;  // what the daemon handed on, or said again
        case REPORT_OPTION_JSON:
            into.json = true;
            break;
        case REPORT_OPTION_BY_DEVICE:
            into.by_device = true;
            break;
        case REPORT_OPTION_SINCE: {
            // The rejection is prepared first so that parse_since can fill in its clock change; it
            // is dropped when the value reads well. With --since given twice, the later value
            // counts.
            report_parse parsed = reject("Invalid since value");
            parsed.since_text = optarg;
            parsed.since = parse_since(optarg, now, into.since_usec, &parsed.change);
            if (parsed.since != since_reading::read)
                return parsed;
            into.since_given = true;
            break;
        }
        case REPORT_OPTION_DIRECTORY:
            // The 64th directory goes to index 63; a 65th would be written past the array.
            if (into.sources.directory_count == JOURNAL_SOURCES_MAX)
                return reject("Too many directories");
            into.sources.directories[into.sources.directory_count++] = optarg;
            break;
        case REPORT_OPTION_FILE:
            if (into.sources.pattern_count == JOURNAL_SOURCES_MAX)
                return reject("Too many files");
            into.sources.patterns[into.sources.pattern_count++] = optarg;
            break;
        case REPORT_OPTION_DAEMON_USER:
            if (into.users.count == DAEMON_USERS_MAX)
                return reject("Too many daemon users");
            // The user is read into the first free place, which counts as taken only after the
            // increment below.
            if (!read_user(optarg, into.users.uids[into.users.count]))
                return reject("Unknown daemon user");
            ++into.users.count;
            break;
        default:
            return reject("Unrecognized arguments");
        }
    }
}
