// "--report" in a build without libsystemd: there is no journal to read the
// complaints from and no report program, so the daemon says so, with the
// report's status for a machine without the journal, instead of handing the
// command line on.
#include <syslog.h>

#include <cstdlib>

#include "common/log.h"
#include "common/report_options.h"
#include "daemon/report_dispatch.h"

void run_report_program(char**)
{
    log_init(log_channel::standard_streams);
    log_report(LOG_NOTICE,
               "built without the journal: no report; the complaints are in the system log");
    std::exit(REPORT_STATUS_NO_JOURNAL);
}
