#include "daemon/event_loop.h"

#include <sys/epoll.h>
#include <systemd/sd-daemon.h>

#include <cerrno>

#include "analysis/creation_checks.h"
#include "analysis/record_reader.h"
#include "daemon/daemon_state.h"
#include "daemon/log.h"
#include "daemon/termination.h"
#include "daemon/watch_rules.h"

namespace {
constexpr int EVENTS_PER_WAIT = 10;
char audit_tag_anchor;
}  // namespace

void* const audit_tag = &audit_tag_anchor;

void run_event_loop()
{
    epoll_event registration{};
    registration.events = EPOLLIN;
    registration.data.ptr = audit_tag;
    if (epoll_ctl(epoll_descriptor, EPOLL_CTL_ADD, audit_descriptor, &registration) < 0) {
        warn_errno("epoll_ctl");
        return;
    }

    prepare_audit_reading();
    sd_notify(0, "READY=1");

    epoll_event events[EVENTS_PER_WAIT];
    while (!termination_requested()) {
        int ready = epoll_pwait(epoll_descriptor, events, EVENTS_PER_WAIT, -1,
                                termination_wait_mask());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            warn_errno("epoll_wait");
            return;
        }
        for (int i = 0; i < ready; ++i) {
            void* source = events[i].data.ptr;
            if (source == audit_tag)
                read_audit_events(audit_descriptor);
            else if (source == rule_retry_tag)
                retry_removed_rules();
            else
                finish_creation_check(static_cast<pending_check*>(source));
        }
    }
}
