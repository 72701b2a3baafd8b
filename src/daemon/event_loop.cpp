/*
 * Tests for a stop before each batch, so that one requested before the first wait dispatches
 * nothing.
 */
#include "daemon/event_loop.h"

#include <systemd/sd-daemon.h>

int run_event_loop(event_scheduler& scheduler, termination& stop)
{
    sd_notify(0, "READY=1");
    while (!termination_requested(stop)) {
        int handled = scheduler_dispatch(scheduler, termination_wait_mask(stop));
        if (handled < 0)
            return handled;
    }
    return 0;
}
