// "--report" in a build without libsystemd: there is no journal to read the
// complaints from, so the report says so (report_command.h's status for a
// machine without the journal) instead of reading anything.
#include "daemon/report_command.h"

#include <syslog.h>

#include "common/log.h"

int run_report(int, char**)
{
    log_init(log_channel::standard_streams);
    log_report(LOG_NOTICE,
               "built without the journal: no report; the complaints are in the system log");
    return REPORT_NO_JOURNAL;
}
