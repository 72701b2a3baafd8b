#include "daemon/lifecycle.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/log.h"
#include "daemon/command_line.h"
#include "daemon/fatal.h"
#include "daemon/manager.h"
#include "daemon/report_dispatch.h"
#include "daemon/settings.h"

namespace {

// The pending judgements share two timers, but the path resolution and the
// system log may want descriptors under load: the soft limit must not be
// the one that runs out while the hard limit allows more.
void raise_open_file_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Parses the command line and tells the log its channel. Returns the index
// of the first operand; a rejection ends the process through fatal(), "help"
// and "version" print and exit 0, and the report (which main() hands on
// before) is the report program's.
int take_command_line(int argc, char** argv, daemon_settings& settings)
{
    parse_result parsed = parse_arguments(argc, argv, settings);
    log_init(settings.debug ? log_channel::standard_streams : log_channel::system_log);
    if (parsed.rejection != nullptr)
        fatal(parsed.rejection, EINVAL);
    if (parsed.request == command_request::report)
        run_report_program(argv);
    if (parsed.request != command_request::watch) {
        bool help = parsed.request == command_request::help;
        std::fputs(help ? USAGE_TEXT : "quillward " QUILLWARD_VERSION "\n", stdout);
        std::exit(std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    return parsed.first_operand;
}

}  // namespace

int run_daemon(int argc, char** argv)
{
    // The batch's buffers make this too large for a device's stack.
    std::unique_ptr<daemon_manager> manager(new (std::nothrow) daemon_manager);
    if (!manager)
        fatal("start-up", ENOMEM);

    // The log is told its channel before the manager starts and finished
    // after it stops, so that the failures of both are still said.
    int first_operand = take_command_line(argc, argv, manager->settings);
    raise_open_file_limit();
    step_failure failed = manager_start(*manager, argv + first_operand, argc - first_operand);
    report_failure(failed);
    int status = failed.message != nullptr ? 1 : manager_run(*manager);
    step_failure stopped = manager_stop(*manager);
    report_failure(stopped);
    if (stopped.message != nullptr)
        status = 1;
    log_finish();
    return status;
}
