// The daemon's one loop: it announces readiness, then serves the scheduler's
// sources, one batch at a time, until a stop is requested.
#pragma once

#include "common/event_scheduler.h"
#include "daemon/termination.h"

// Sends "READY=1" to the service manager (announce_ready(), where
// NOTIFY_SOCKET names one), then waits and dispatches. Returns
// 0 once `stop` is requested (a termination signal noticed between two
// batches or by interrupting the wait, or a source's request), or the
// negative errno value of a failed wait.
int run_event_loop(event_scheduler& scheduler, termination& stop);
