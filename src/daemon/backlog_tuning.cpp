#include "daemon/backlog_tuning.h"

#include <time.h>

audit_tuning running_tuning(long tick_nanoseconds)
{
    audit_tuning tuning{0, RUNNING_BACKLOG_LIMIT, 0};
    if (tick_nanoseconds <= 0 || tick_nanoseconds > CALL_HOLD_MAX_NANOSECONDS / CALL_RECORDS_MAX)
        return tuning;
    // A wait of n ticks ends at the n-th tick to come, which may be all but
    // n - 1 ticks away: one more than the time needs.
    long ticks = (BACKLOG_WAIT_NANOSECONDS + tick_nanoseconds - 1) / tick_nanoseconds + 1;
    // Rounding up must not carry a call's waits past the bound either.
    long most = CALL_HOLD_MAX_NANOSECONDS / CALL_RECORDS_MAX / tick_nanoseconds;
    tuning.backlog_wait_time = static_cast<std::uint32_t>(ticks < most ? ticks : most);
    return tuning;
}

long kernel_tick_nanoseconds()
{
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) < 0 || resolution.tv_sec != 0)
        return 0;
    return resolution.tv_nsec;
}
