// The time that decisions are made by, and the one-shot timers that wake at
// a time of it: the system's CLOCK_MONOTONIC and timerfds, or a clock of a
// test's own that it moves itself, so that what waits seconds is tested
// without sleeping. The scheduler carries the clock its timers run on
// (event_scheduler.h), and every part that reads the time or arms a timer
// takes it from there.
#pragma once

struct monotonic_clock {
    // Now, in nanoseconds.
    long long (*now_ns)(void* context) = nullptr;
    // Now, read cheaply: up to a tick (of the kernel's) behind now_ns.
    long long (*coarse_now_ns)(void* context) = nullptr;
    // A new one-shot timer, disarmed: a descriptor (close-on-exec,
    // non-blocking) that becomes readable once the clock reaches the
    // deadline it is armed for, and then reads as 8 bytes (the count of
    // expiries; EAGAIN before). Closing it ends it. The descriptor, or a
    // negative errno value.
    int (*timer_new)(void* context) = nullptr;
    // Arms `timer` for `deadline_ns` of this clock, replacing what it was
    // armed for and dropping an expiry not yet read; a deadline already
    // reached (0 or less among them) makes it readable at once. 0, or a
    // negative errno value.
    int (*timer_arm)(void* context, int timer, long long deadline_ns) = nullptr;
    // Disarms `timer` and drops an expiry not yet read. 0, or a negative errno value.
    int (*timer_disarm)(void* context, int timer) = nullptr;
    void* context = nullptr;
};

// The system's: CLOCK_MONOTONIC (coarse: CLOCK_MONOTONIC_COARSE) and
// timerfds on it. It holds no state.
const monotonic_clock& system_monotonic_clock();

inline long long clock_now_ns(const monotonic_clock& clock)
{
    return clock.now_ns(clock.context);
}

inline long long clock_coarse_now_ns(const monotonic_clock& clock)
{
    return clock.coarse_now_ns(clock.context);
}
