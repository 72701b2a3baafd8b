#include "daemon/lifecycle.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "analysis/write_analysis.h"
#include "audit/netlink_channel.h"
#include "common/event_scheduler.h"
#include "common/log.h"
#include "daemon/audit_health.h"
#include "daemon/audit_source.h"
#include "daemon/auditing.h"
#include "daemon/command_line.h"
#include "daemon/event_loop.h"
#include "daemon/fatal.h"
#include "daemon/settings.h"
#include "daemon/termination.h"
#include "daemon/watch_rules.h"

namespace {

// Everything the running daemon holds, each part owned here and handed to
// the parts that use it.
struct daemon_parts {
    daemon_settings settings;
    event_scheduler scheduler;
    audit_channel channel;
    auditing_state auditing;
    audit_health health;
    rule_keeper rules;
    std::unique_ptr<const char*[]> roots;  // the watched directories' paths, for the analysis
    write_analysis analysis;
    audit_source records;
};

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
// and "version" print and exit 0.
int take_command_line(int argc, char** argv, daemon_settings& settings)
{
    parse_result parsed = parse_arguments(argc, argv, settings);
    log_init(settings.debug ? log_channel::standard_streams : log_channel::system_log);
    if (parsed.rejection != nullptr)
        fatal(parsed.rejection, EINVAL);
    if (parsed.request != command_request::watch) {
        bool help = parsed.request == command_request::help;
        std::fputs(help ? USAGE_TEXT : "quillward " QUILLWARD_VERSION "\n", stdout);
        std::exit(std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    return parsed.first_operand;
}

void check(int result, const char* message)
{
    if (result < 0)
        fatal(message, -result);
}

}  // namespace

int run_daemon(int argc, char** argv)
{
    // The batch's buffers make this too large for a device's stack.
    std::unique_ptr<daemon_parts> parts(new (std::nothrow) daemon_parts);
    if (!parts)
        fatal("start-up", ENOMEM);
    daemon_parts& d = *parts;

    int first_operand = take_command_line(argc, argv, d.settings);
    raise_open_file_limit();
    check(scheduler_open(d.scheduler), "epoll_create");
    check(audit_channel_open(d.channel), "audit");
    step_failure failed = install_watch_rules(d.rules, d.channel, d.scheduler,
                                              argv + first_operand, argc - first_operand);
    if (failed.message != nullptr)
        fatal(failed.message, failed.error);
    d.roots.reset(new (std::nothrow) const char*[static_cast<std::size_t>(d.rules.count)]);
    if (!d.roots)
        fatal("watched directories", ENOMEM);
    for (int i = 0; i < d.rules.count; ++i)
        d.roots[i] = d.rules.directories[i].path.get();
    // From the take-over on, a stop signal must end in the orderly stop that
    // puts the kernel's settings back: blocked now, it waits for the loop.
    arm_termination_signals();
    take_over_auditing(d.auditing, d.channel, getpid());
    // Records may now be queued on the receiver's socket ahead of any answer.
    keep_rules_through(d.rules, d.auditing.status);
    analysis_init(d.analysis, d.settings.filter, d.settings.create_delay,
                  d.settings.modify_delay, d.scheduler,
                  d.roots.get(), d.rules.count);

    int status = 0;
    int registered = audit_source_init(d.records, record_channel(d.auditing), d.analysis, d.rules,
                                       d.health, d.scheduler);
    if (registered == 0)
        registered = audit_health_init(d.health, d.auditing, d.scheduler);
    if (registered < 0) {
        log_warning("epoll_ctl", -registered);
        status = 1;
    } else if (int ended = run_event_loop(d.scheduler); ended < 0) {
        log_warning("epoll_wait", -ended);
        status = 1;
    } else if (d.records.failure != 0) {
        status = 1;  // reported by the reader
    }

    d.scheduler.epoll.reset();
    give_back_auditing(d.auditing);
    audit_health_finish(d.health);
    analysis_finish(d.analysis);
    if (d.auditing.mode == audit_mode::beside)
        delete_own_rules(d.rules);  // the other receiver's rule set is left as it was
    release_watch_rules(d.rules);
    log_finish();
    return status;
}
