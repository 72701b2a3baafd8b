// SIGINT and SIGTERM as a request to stop, noticed by the event loop. The
// signals stay blocked except inside the loop's wait, which unblocks them
// atomically: a signal that arrives while a batch is being handled ends the
// wait that follows, so none is missed between a test of the flag and the wait.
// A wait that finds sources ready returns without letting the signal in, so
// the test of the flag also looks for one pending.
#pragma once

#include <signal.h>

// Blocks both signals and installs a handler that only records the request.
// Until this is called they keep their default action.
void arm_termination_signals();

bool termination_requested();

// The signal mask to wait with: the one in force before arming.
const sigset_t* termination_wait_mask();
