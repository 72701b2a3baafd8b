// The backlog settings derived from the kernel's tick: a record waits about
// the same time on every kernel, in whole ticks, and a call's records never
// add up to more than the bound a writer may be held.
#include <gtest/gtest.h>
#include <time.h>

#include "case_name.h"
#include "daemon/backlog_tuning.h"

namespace {

struct tick_case {
    const char* name;
    long tick_nanoseconds;
    std::uint32_t wait_ticks;
};

// Ticks of the kernels' CONFIG_HZ choices, as TICK_NSEC rounds them.
const tick_case tick_cases[] = {
    {"hz100_no_room_for_a_tick", 10'000'000, 0},
    {"hz250", 4'000'000, 2},
    {"hz300", 3'333'333, 3},
    {"hz1000", 1'000'000, 5},
    {"hz24_one_tick_too_long", 41'666'667, 0},
    {"hz120_one_tick", 8'333'333, 1},
    {"hz200", 5'000'000, 2},
    {"hz150_the_bound_first", 6'666'667, 1},
    {"unknown", 0, 0},
    {"negative", -1, 0},
};

class BacklogTuning : public ::testing::TestWithParam<tick_case> {};

TEST_P(BacklogTuning, WaitsAboutTheSameTimeInWholeTicks)
{
    const tick_case& c = GetParam();
    audit_tuning tuning = running_tuning(c.tick_nanoseconds);
    EXPECT_EQ(tuning.rate_limit, 0u);
    EXPECT_EQ(tuning.backlog_limit, RUNNING_BACKLOG_LIMIT);
    EXPECT_EQ(tuning.backlog_wait_time, c.wait_ticks);
    // Each record's wait taken as a tick longer, as the writer may run again
    // only at the tick after its wait ended.
    if (tuning.backlog_wait_time != 0) {
        long held = static_cast<long>(tuning.backlog_wait_time + 1) * c.tick_nanoseconds *
                    CALL_RECORDS_MAX;
        EXPECT_LE(held, CALL_HOLD_MAX_NANOSECONDS);
    }
    // Where the bound leaves room for more than one tick, the shortest wait
    // (one tick less than asked, as it may start just before a tick) still
    // lasts the time.
    if (tuning.backlog_wait_time > 1) {
        EXPECT_GE(static_cast<long>(tuning.backlog_wait_time - 1) * c.tick_nanoseconds,
                  BACKLOG_WAIT_NANOSECONDS);
    }
}

INSTANTIATE_TEST_SUITE_P(Ticks, BacklogTuning, ::testing::ValuesIn(tick_cases), case_name{});

// The tick read from the running kernel is one of the lengths a kernel can
// have (CONFIG_HZ from 24 to 1200 on the architectures Linux runs on).
TEST(KernelTick, IsTheCoarseClocksResolution)
{
    timespec resolution{};
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC_COARSE, &resolution), 0);
    long tick = kernel_tick_nanoseconds();
    EXPECT_EQ(tick, resolution.tv_nsec);
    EXPECT_GE(tick, 1'000'000'000L / 1200);
    EXPECT_LE(tick, 1'000'000'000L / 24 + 1);
}

}  // namespace
