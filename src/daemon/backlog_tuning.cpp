#include "daemon/backlog_tuning.h"

#include <time.h>

audit_tuning running_tuning(long tick_nanoseconds)
{
    audit_tuning tuning{0, RUNNING_BACKLOG_LIMIT, 0};
    if (tick_nanoseconds <= 0)
        return tuning;
    // A wait of n ticks ends at a tick: n - 1 to n ticks after it began, and
    // the writer runs again up to a tick after that. So one tick more than
    // the time needs, and the bound counts one tick more than the wait.
    long ticks = (BACKLOG_WAIT_NANOSECONDS + tick_nanoseconds - 1) / tick_nanoseconds + 1;
    long most = CALL_HOLD_MAX_NANOSECONDS / CALL_RECORDS_MAX / tick_nanoseconds - 1;
    if (most <= 0)
        return tuning;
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
