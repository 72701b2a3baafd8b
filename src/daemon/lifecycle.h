// Start-up and shutdown: takes over kernel auditing for the watched trees, runs
// the event loop, and gives auditing back.
#pragma once

// The daemon's main. Builds each part in order, handing each what it needs,
// runs the loop, and takes them down again in reverse. Returns 0 after a
// termination signal, also one that came during start-up after the signals
// were armed (just before the take-over); 1 when the loop could not go on
// (its registration, wait or a receive failed), after the same orderly
// shutdown. A failure during start-up ends the process through fatal() with
// status 1, the kernel's settings put back first when they were changed, as
// does a refused stop request (which leaves the recorded settings for the
// next start).
int run_daemon(int argc, char** argv);
