/*
 * Fills the clock table with kernel calls: times are nanoseconds in one long long, and timers are
 * timerfds armed at absolute times of the same CLOCK_MONOTONIC, so a deadline computed from a
 * reading can be armed unchanged.
 */
#include "common/monotonic_clock.h"

#include <sys/timerfd.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr long long NS_PER_S = 1000000000LL;

long long read_clock(clockid_t id)
{
    timespec now{};
    clock_gettime(id, &now);
    return static_cast<long long>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

long long system_now(void*)
{
    return read_clock(CLOCK_MONOTONIC);
}

// The coarse clock reads the last tick, no clock source.
long long system_coarse_now(void*)
{
    return read_clock(CLOCK_MONOTONIC_COARSE);
}

int system_timer_new(void*)
{
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    return timer >= 0 ? timer : -errno;
}

int set(int timer, const itimerspec& when)
{
    return timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr) == 0 ? 0 : -errno;
}

int system_timer_arm(void*, int timer, long long deadline_ns)
{
    // 0 would disarm: a deadline already past is armed as 1 ns.
    long long deadline = deadline_ns > 0 ? deadline_ns : 1;
    // The interval stays zero, so the timer expires once per arming.
    itimerspec when{};
    // 1500000000 ns splits into 1 s and 500000000 ns; the remainder stays below a second, as
    // timerfd_settime demands.
    when.it_value.tv_sec = static_cast<time_t>(deadline / NS_PER_S);
    when.it_value.tv_nsec = static_cast<long>(deadline % NS_PER_S);
    return set(timer, when);
}

int system_timer_disarm(void*, int timer)
{
    // An all-zero time disarms, the very value system_timer_arm keeps away from.
    return set(timer, itimerspec{});
}

constexpr monotonic_clock system_clock = {system_now, system_coarse_now, system_timer_new,
                                          system_timer_arm, system_timer_disarm, nullptr};

}  // namespace

const monotonic_clock& system_monotonic_clock()
{
    return system_clock;
}
