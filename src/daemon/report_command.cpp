/*
 * Carries the report from the command line to the exit status: build_report drains the opened
 * journal into a table in one pass, and that table is printed as text or JSON on standard output.
 * The reader points into the journal object, so that object must live until the table is built.
 * Remarks and failures go through the log, apart from the report. A read that breaks off midway
 * still prints what was gathered, with status 1.
 */
#include "daemon/report_command.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>
#include <systemd/sd-id128.h>

#include <cstdio>
#include <memory>
#include <new>

#include "common/log.h"
#include "daemon/command_line.h"
#include "daemon/fatal.h"
#include "daemon/report.h"
#include "daemon/report_journal.h"
#include "daemon/report_time.h"
#include "daemon/settings.h"

namespace {

// report_table is incomplete here, so the default deleter would not compile; free_report, which
// knows the layout, releases it on return.
struct table_deleter {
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

void tell_no_complaint(const report_options& options)
{
    char text[192];
    time_text since;
    // `used` is where the next piece starts, 27 after this one. The start adds at most 38 and the
    // user's note 99, so 164 characters fit and `sizeof text - used` cannot wrap.
    int used = std::snprintf(text, sizeof text, "no complaint in the journal");
    if (options.since_given)
        used += std::snprintf(text + used, sizeof text - used, " since %s",
                              local_time_text(static_cast<std::uint64_t>(options.since_usec), since));
    if (geteuid() != 0)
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
    daemon_settings settings;
    parse_result parsed = parse_arguments(argc, argv, settings);
    if (parsed.rejection != nullptr)
        fatal(parsed.rejection, EINVAL);
    const report_options& options = settings.report;

    // Its rooms make it too large for a device's stack.
    std::unique_ptr<journal_complaints> journal(new (std::nothrow) journal_complaints);
    if (!journal)
        fatal("report", ENOMEM);
    if (int opened = open_journal_complaints(*journal); opened < 0)
        fatal("sd_journal_open", -opened);
    // Opening can succeed without a single file, so this is asked apart; otherwise the run would
    // end as REPORT_NO_COMPLAINT.
    if (!journal_has_files(*journal)) {
        tell("no journal to read: the complaints are in the system log where the journal "
             "does not run");
        return REPORT_NO_JOURNAL;
    }
    int read_error = 0;
    std::unique_ptr<report_table, table_deleter> table(
        build_report(journal_complaint_reader(*journal),
                     static_cast<std::uint64_t>(options.since_given ? options.since_usec : 0),
                     read_error));
    if (!table)
        fatal("report", ENOMEM);
    if (report_not_understood(*table) > 0)
        tell_count(report_not_understood(*table),
                   "entries with the complaints' MESSAGE_ID not understood, left out");
    if (report_left_out(*table) > 0)
        tell_count(report_left_out(*table), "complaints beyond the report's limits, not listed");
    if (read_error < 0)
        log_failure("sd_journal_next", -read_error);
    // After a failed read an empty table proves nothing, hence status 1 and no claim that there
    // are no complaints.
    if (report_complaint_count(*table) == 0) {
        if (read_error < 0)
            return 1;
        tell_no_complaint(options);
        return REPORT_NO_COMPLAINT;
    }

    bool written;
    if (options.json) {
        // The last byte is kept out of gethostname's reach and stays zero, since a truncated name
        // need not be terminated.
        char host[256] = "";
        if (gethostname(host, sizeof host - 1) != 0)
            host[0] = '\0';
        char machine[SD_ID128_STRING_MAX] = "";
        sd_id128_t id;
        if (sd_id128_get_machine(&id) == 0)
            sd_id128_to_string(id, machine);
        written = print_report_json(*table, host, machine, stdout);
    } else {
        written = print_report_text(*table, stdout);
    }
    // The failure may date from an earlier write and errno be 0 by now; EIO stands in.
    if (!written)
        fatal("standard output", errno != 0 ? errno : EIO);
    return read_error < 0 ? 1 : 0;
}
