#include "daemon/lifecycle.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "analysis/complaints.h"
#include "analysis/creation_checks.h"
#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"
#include "daemon/command_line.h"
#include "daemon/daemon_state.h"
#include "daemon/event_loop.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "daemon/termination.h"
#include "daemon/watch_rules.h"

namespace {

// Each pending creation check holds a timer descriptor: a burst of created
// files must not run into the soft limit while the hard limit allows more.
void raise_open_file_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int run_daemon(int argc, char** argv)
{
    int first_operand = parse_command_line(argc, argv);
    if (settings.debug)
        std::setvbuf(stdout, nullptr, _IOLBF, 0);  // debug lines as they happen
    raise_open_file_limit();

    epoll_descriptor = epoll_create(10);
    if (epoll_descriptor < 0)
        fatal("epoll_create");

    int audit_fd = audit_link_open();
    if (audit_fd < 0)
        fatal("audit");

    install_watch_rules(audit_fd, first_operand, argc, argv);

    if (enable_auditing(audit_fd, getpid()) < 0)
        fatal("AUDIT_SET");

    audit_descriptor = audit_fd;
    arm_termination_signals();

    run_event_loop();

    close(epoll_descriptor);
    disable_auditing(audit_descriptor);
    release_lists();
    return 0;
}

void release_lists()
{
    release_recent_paths();
    release_pending_checks();
    release_watched_directories();
}
