// SIGINT and SIGTERM as a request to stop, noticed by the event loop. The
// signals stay blocked. A signalfd of the two, watched as an urgent source,
// turns a pending one into the request at the next wait, before any other
// source is served, also when sources are ready all the time, and without a
// system call per batch while none is pending.
// Without the signalfd, the loop's wait unblocks them atomically: a signal
// that arrives while a batch is being handled ends the wait that follows, so
// none is missed between a test of the flag and the wait; and since a wait
// that finds sources ready returns without letting the signal in, the test of
// the flag looks for a pending one itself.
#pragma once

#include <signal.h>

#include "common/event_scheduler.h"

// Blocks both signals, installs a handler that only records the request, and
// opens their signalfd. Until this is called they keep their default action.
void arm_termination_signals();

// Watches the signalfd with `scheduler` as an urgent source. Without it (not
// armed, or it could not be made or registered) termination_requested() asks
// the kernel for pending signals at every test.
void watch_termination(event_scheduler& scheduler);

bool termination_requested();

// Asks for the stop as a termination signal does, from within: a source that
// cannot go on, so that the daemon gives auditing back before it ends.
void request_termination();

// The signal mask to wait with: null (the signals stay blocked) while the
// signalfd is watched, else the one in force before arming.
const sigset_t* termination_wait_mask();
