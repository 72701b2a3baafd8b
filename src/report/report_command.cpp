/*
 * Runs one report from command line to exit status. The arguments become a request, the request
 * opens a journal source, and each entry read from it goes into a table that is printed once the
 * reading has ended. Results go to standard output, while messages pass through the log helpers,
 * so JSON output stays free of them. The order matters: the log is set up before anything can be
 * rejected, and finish_report comes after the last take_entry and before the counts are asked for.
 */
#include "report/report_command.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include "common/log.h"
#include "common/report_options.h"
#include "report/report.h"
#include "report/report_command_line.h"
#include "report/report_journal.h"
#include "report/report_time.h"

namespace {

struct table_deleter {
    // unique_ptr does not call its deleter for a null pointer, so a table that could not be made
    // is not passed to free_report.
    void operator()(report_table* table) const { free_report(table); }
};

// A line about the report, on standard error.
void tell(const char* text)
{
    log_report(LOG_NOTICE, text);
}

void tell_count(long count, const char* what)
{
    char text[160];
    std::snprintf(text, sizeof text, "%ld %s", count, what);
    tell(text);
}

// The since reading differs from `read` only when a --since value was rejected, so the other
// rejections fall through to the plain reason, reported with EINVAL.
void tell_rejection(const report_parse& parsed)
{
    if (parsed.since == since_reading::no_such_local_time) {
        log_report(LOG_ERR, {"Invalid since value '", log_name(parsed.since_text),
                             "': no such local time, the clock skipped it going from ",
                             log_name(parsed.change.before), " to ", log_name(parsed.change.after)});
    } else if (parsed.since == since_reading::beyond_local_time) {
        log_report(LOG_ERR, {"Invalid since value '", log_name(parsed.since_text),
                             "': beyond what this system's local time can hold"});
    } else {
        log_failure(parsed.rejection, EINVAL);
    }
}

void tell_no_complaint(const report_request& request, bool local)
{
    char text[256];
    time_text since;
    // `used` is the offset at which the next part starts, overwriting the terminating null of the
    // part before.
    int used = std::snprintf(text, sizeof text, "%s",
                             local ? "no complaint in the journal"
                                   : "no complaint in the journal files given");
    if (request.since_given)
        used += std::snprintf(text + used, sizeof text - used, " since %s",
                              local_time_text(static_cast<std::uint64_t>(request.since_usec), since));
    // The hint is for the machine's own journal only, where a user other than root may see fewer
    // entries than there are.
    if (local && geteuid() != 0)
        std::snprintf(text + used, sizeof text - used,
                      " (read as user %u: the system's journal is for root and the groups "
                      "systemd-journal and adm)",
                      static_cast<unsigned>(geteuid()));
    tell(text);
}

}  // namespace

int run_report(int argc, char** argv)
{
    log_init(log_channel::standard_streams);
    report_request request;
    report_parse parsed = parse_report_arguments(argc, argv, std::time(nullptr), request);
    if (parsed.rejection != nullptr) {
        tell_rejection(parsed);
        return 1;
    }
    if (request.help) {
        std::fputs(REPORT_USAGE_TEXT, stdout);
        // Output to a pipe or file may still be buffered; flushing here lets a failed write show
        // in the exit status.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // Its rooms make it too large for a device's stack.
    std::unique_ptr<journal_complaints> journal(new (std::nothrow) journal_complaints);
    if (!journal) {
        log_failure("report", ENOMEM);
        return 1;
    }
    int error = 0;
    switch (open_journal_complaints(*journal, request.sources, error)) {
    case journal_opening::opened:
        break;
    case journal_opening::no_files:
        // `local` is set only when no directory or file was named, so it tells which of the two
        // messages fits.
        tell(journal->local ? "no journal to read: the complaints are in the system log where "
                              "the journal does not run"
                            : "no journal file in the directories and files given");
        return REPORT_STATUS_NO_JOURNAL;
    case journal_opening::failed:
        // `current` is null unless a directory or pattern was being searched. The error is a
        // negative errno value, hence the sign change.
        log_failure(journal->current != nullptr ? journal->current : "sd_journal_open", -error);
        return 1;
    }

    report_settings settings;
    settings.since_usec = static_cast<std::uint64_t>(request.since_given ? request.since_usec : 0);
    settings.by_device = request.by_device;
    settings.users = request.users;
    std::unique_ptr<report_table, table_deleter> table(new_report(settings));
    if (!table) {
        log_failure("report", ENOMEM);
        return 1;
    }
    bool failed = false;
    journal_entry entry;
    for (int got; (got = next_journal_complaint(*journal, entry)) != 0;) {
        // Going on cannot repeat the same failure forever: a failed file has already been passed
        // in the list, and a failed local journal is closed, so the next call returns 0.
        if (got < 0) {
            // What was read is still reported; the rest of the files too.
            log_failure(journal->current != nullptr ? journal->current : "sd_journal_next", -got);
            failed = true;
            continue;
        }
        // The entry's views point into rooms that the next call fills again, so they must not be
        // kept past this turn of the loop.
        take_entry(*table, entry);
    }
    finish_report(*table);
    if (report_not_understood(*table) > 0)
        tell_count(report_not_understood(*table),
                   "entries with the complaints' MESSAGE_ID not understood, left out");
    if (report_left_out(*table) > 0)
        tell_count(report_left_out(*table), "complaints beyond the report's limits, not listed");

    bool complaints = report_complaint_count(*table) > 0;
    // Entries that others wrote are worth printing even without a complaint; the run then still
    // ends with the no-complaint status below.
    if (complaints || report_not_the_daemons(*table) > 0) {
        bool written = request.json ? print_report_json(*table, stdout) : print_report_text(*table, stdout);
        if (!written) {
            log_failure("standard output", errno != 0 ? errno : EIO);
            return 1;
        }
    }
    // Tested before the no-complaint case, because a file that could not be read may have held
    // complaints.
    if (failed)
        return 1;
    if (!complaints) {
        tell_no_complaint(request, journal->local);
        return REPORT_STATUS_NO_COMPLAINT;
    }
    return 0;
}
