// Seconds of the monotonic clock, for the deadlines and durations of the
// tests and benchmarks that run against the real machine.
#pragma once

#include <ctime>

namespace quillward_test {

inline double now_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace quillward_test
