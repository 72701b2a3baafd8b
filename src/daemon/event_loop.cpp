#include "daemon/event_loop.h"

#include <systemd/sd-daemon.h>

#include "daemon/termination.h"

int run_event_loop(event_scheduler& scheduler)
{
    watch_termination(scheduler);
    sd_notify(0, "READY=1");
    while (!termination_requested()) {
        int handled = scheduler_dispatch(scheduler, termination_wait_mask());
        if (handled < 0)
            return handled;
    }
    return 0;
}
