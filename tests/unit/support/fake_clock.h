// A monotonic clock that moves only when the test moves it, for the parts
// that wait seconds (the delayed judgements, the unfinished-call timer): give
// it to the scheduler before they start (scheduler.clock = &fake.clock), then
// advance() it instead of sleeping. Its timers are real timerfds, so the
// scheduler waits on them as on any: a timer stays disarmed until the clock
// reaches its deadline, and is readable from that moment (advance() returns
// once it is).
#pragma once

#include <map>

#include "common/monotonic_clock.h"

namespace quillward_test {

struct fake_clock {
    monotonic_clock clock;
    // Not 0, and far from it: deadlines are reckoned as now plus a delay.
    long long now_ns = 1000 * 1000000000LL;
    std::map<int, long long> waiting;  // timer -> deadline not yet reached

    fake_clock();
    fake_clock(const fake_clock&) = delete;  // `clock` points at it
    fake_clock& operator=(const fake_clock&) = delete;

    // Moves the clock on; every timer whose deadline it reaches fires.
    void advance_ns(long long ns);
    void advance_ms(long long ms) { advance_ns(ms * 1000000); }
    // To the earliest deadline of a waiting timer (false: none waits).
    bool advance_to_next_deadline();
};

}  // namespace quillward_test
