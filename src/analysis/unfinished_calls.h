// Calls whose last records never came. A call's noted writes wait for its
// command-line record, which tells who made them, or else its end-of-event
// record; when the kernel dropped both, nothing else would report them
// until every slot of the call table is taken or the analysis ends, which
// under light load is never (and a killed daemon never reports them). So a
// call that has noted writes is given a bound: once it is older than that,
// its writes go out with what its records told, and its slot is freed.
//
// One timer serves every call: made at the first noted write, armed for the
// earliest call with noted writes, and left to expire rather than disarmed
// when that call ends in time (a system call per call saved). A wake-up that
// finds no call with noted writes in flight leaves it disarmed, so an idle
// analysis is never woken.
#pragma once

#include "common/event_scheduler.h"
#include "common/unique_fd.h"

struct write_analysis;

// How long after its first record a call's noted writes wait for its last
// records. The kernel writes a call's records one after the other as the
// call returns, so they come within far less, unless a writer is held
// between two of them (a backlog wait time other than 0: beside another
// audit daemon, or with the settings locked): its writes are then reported
// without the command line.
constexpr int UNFINISHED_CALL_BOUND_MS = 1000;

struct unfinished_calls {
    int bound_ms = UNFINISHED_CALL_BOUND_MS;  // a test may shorten it
    event_scheduler* scheduler = nullptr;     // where the timer is waited on
    unique_fd timer;          // one-shot CLOCK_MONOTONIC timerfd, made at its first use
    event_source source;      // sweep_unfinished_calls, with the analysis
    long long armed_ns = 0;   // the deadline it is armed for; 0: not armed
};

// Empty, its timer to be waited on by `scheduler`; nothing is made yet.
void unfinished_calls_init(unfinished_calls& unfinished, event_scheduler& scheduler);

// A call of the analysis that began at `began_ns` (CLOCK_MONOTONIC_COARSE)
// noted its first write: the timer is armed for the bound after that,
// unless it is armed for an earlier deadline already. 0, or a negative errno
// value when the timer could not be made, registered or armed; the call's
// writes then wait for its last records, for its slot to be needed or for
// the analysis's end, and the next noted write tries again.
int watch_unfinished_call(write_analysis& analysis, long long began_ns);

// The timer's handler (the argument is the write_analysis): hands the noted
// writes of every call older than the bound to the classification, frees
// their slots, and arms the timer for the earliest call with noted writes
// left, if any.
void sweep_unfinished_calls(void* analysis);

// Closes the timer (which takes it out of the scheduler); nothing is swept.
void unfinished_calls_finish(unfinished_calls& unfinished);
