// The daemon's one loop: it announces readiness, then serves the scheduler's
// sources, one batch at a time, until a termination signal is noticed.
#pragma once

#include "common/event_scheduler.h"

// Sends "READY=1" to the service manager, then waits and dispatches. Returns
// 0 once a termination signal is noticed (between two batches, or by
// interrupting the wait), or the negative errno value of a failed wait.
int run_event_loop(event_scheduler& scheduler);
