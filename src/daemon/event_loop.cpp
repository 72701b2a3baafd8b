/*
 * Announces readiness once, then dispatches batches until a stop is requested or a wait fails.
 */
#include "daemon/event_loop.h"

#include <cstdlib>

#include "daemon/readiness.h"

int run_event_loop(event_scheduler& scheduler, termination& stop)
{
    announce_ready(std::getenv("NOTIFY_SOCKET"));  // nothing to do if nobody listens
    while (!termination_requested(stop)) {
        // Stop signals stay blocked outside this wait, so one arriving just after the check still
        // interrupts it.
        int handled = scheduler_dispatch(scheduler, termination_wait_mask(stop));
        if (handled < 0)
            return handled;
    }
    return 0;
}
