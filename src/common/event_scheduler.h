// Descriptors waited on together, each registered with its own handler and
// argument: the loop that waits knows none of the sources it serves (the
// audit socket, the creation-check timers, the rule check's timer).
#pragma once

#include <signal.h>

#include "common/monotonic_clock.h"
#include "common/unique_fd.h"

// What a registration carries: called when its descriptor is readable (or in
// an error or hang-up state, which the handler's own read then reports).
struct event_source {
    void (*ready)(void* argument) = nullptr;
    void* argument = nullptr;
    // Served alone when its wait finds it ready, before any other source: the
    // others stay ready for the next wait (a stop request, which must not wait
    // behind another batch of records).
    bool urgent = false;
    // Waited on for priority data (POLLPRI) instead of input: a mount table,
    // which is always readable and marks a change of the mounts so.
    bool priority = false;
};

struct event_scheduler {
    unique_fd epoll;
    // The clock of the timers it waits on, which their owners read the time
    // from and make and arm their timers with; a test may give its own
    // before the parts that use it are started.
    const monotonic_clock* clock = &system_monotonic_clock();
};

// The sources handled per wait: enough that a burst costs few waits, few
// enough that every source is served in turn.
constexpr int EVENTS_PER_WAIT = 10;

// Creates the epoll instance, close-on-exec. 0, or a negative errno value.
int scheduler_open(event_scheduler& scheduler);

// Watches `fd` for input (priority data, when the source says so) with
// `source`, which must stay where it is until the descriptor is closed
// (closing it ends the registration). 0, or a negative errno value.
int scheduler_add(event_scheduler& scheduler, int fd, event_source* source);

// Waits for ready sources, with the signal mask `wait_mask` in force during
// the wait only (null: the mask stays as it is), then calls their handlers in
// the order the wait returned them; an urgent source found ready is served
// alone. A handler may close its own descriptor, never another source's: the
// rest of the batch is still to be served. Returns the number handled (0 when
// interrupted by a signal), or a negative errno value when the wait itself
// failed.
int scheduler_dispatch(event_scheduler& scheduler, const sigset_t* wait_mask);
