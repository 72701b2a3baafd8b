// SIGINT and SIGTERM as a request to stop, noticed by the event loop. The
// signals stay blocked while the daemon runs. A signalfd of the two, watched
// as an urgent source, turns a pending one into the request at the next wait,
// before any other source is served, also when sources are ready all the
// time, and without a system call per batch while none is pending.
// Without the signalfd, the loop's wait unblocks them atomically: a signal
// that arrives while a batch is being handled ends the wait that follows, so
// none is missed between a test of the flag and the wait; and since a wait
// that finds sources ready returns without letting the signal in, the test of
// the flag looks for a pending one itself.
#pragma once

#include <signal.h>

#include "common/event_scheduler.h"
#include "common/unique_fd.h"

// All there is of the stop request, owned by the start-up. The signal
// handler reaches the one armed termination, and only its `requested`,
// through a single pointer of termination.cpp's: its only state.
struct termination {
    volatile sig_atomic_t requested = 0;
    sigset_t stop_signals;
    sigset_t mask_before;           // in force before arming, put back at the finish
    sigset_t wait_mask;             // mask_before without the stop signals
    struct sigaction int_before {}; // the actions before arming
    struct sigaction term_before {};
    unique_fd signal_fd;            // readable while a stop signal is pending
    event_source source;            // stays here: the registration outlives the loop
    bool watched = false;           // the signalfd is with the scheduler
    bool armed = false;
};

// Blocks both signals, installs a handler that only records the request in
// `stop`, opens their signalfd and watches it with `scheduler` as an urgent
// source. Until this is called they keep their default action. Never fails:
// without the signalfd (it could not be made or registered)
// termination_requested() asks the kernel for pending signals at every test.
// One termination is armed at a time.
void termination_start(termination& stop, event_scheduler& scheduler);

// Puts back what termination_start() changed: the signalfd closed (its
// registration ends with it), then the mask in force before, which lets a
// signal still pending into the recording handler, then the actions before.
// From then on a stop signal has its old action again. Nothing when not armed.
void termination_finish(termination& stop);

bool termination_requested(termination& stop);

// Asks for the stop as a termination signal does, from within: a source that
// cannot go on, so that the daemon gives auditing back before it ends.
void request_termination(termination& stop);

// The signal mask to wait with: null (the mask stays as it is) while the
// signalfd is watched or nothing is armed, else the one in force before
// arming.
const sigset_t* termination_wait_mask(const termination& stop);
