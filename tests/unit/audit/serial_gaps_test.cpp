// Events missed whole, counted by the gaps in the serials of the records
// that arrived: in order, out of order within the window, late records of
// events already seen, the window moved by a serial far ahead, and the
// kernel's wrap from the largest serial to 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audit/serial_gaps.h"
#include "case_name.h"

namespace {

struct gap_case {
    const char* name;
    std::vector<std::uint64_t> serials;  // the records' serials, in arrival order
    std::uint64_t missed;                // after two settles
};

const gap_case gap_cases[] = {
    {"none_missing", {10, 10, 10, 11, 11, 12}, 0},
    {"one_event_missing", {10, 10, 12, 12}, 1},
    {"a_run_missing", {100, 101, 150, 151}, 48},
    {"out_of_order_first_records", {10, 12, 11, 13}, 0},
    {"late_record_of_a_seen_event", {10, 11, 12, 13, 10, 11}, 0},
    {"no_stamp_passed_over", {10, 0, 11}, 0},
    {"before_the_first_not_missed", {50, 40, 51}, 0},
    {"far_ahead_moves_the_window", {1, 1 + SERIAL_WINDOW * 3}, SERIAL_WINDOW * 3 - 1},
    {"wrap_skips_zero", {0xfffffffeu, 0xffffffffu, 1, 2}, 0},
    {"wrap_with_a_gap", {0xfffffffeu, 2}, 2},
    {"wrap_far_ahead", {0xffffff00u, SERIAL_WINDOW * 2}, SERIAL_WINDOW * 2 + 0xff - 1},
    {"upper_bits_of_the_stamp_ignored", {0x100000005ull, 6, 8}, 1},
};

class SerialGaps : public ::testing::TestWithParam<gap_case> {};

TEST_P(SerialGaps, CountsEventsMissedWhole)
{
    const gap_case& c = GetParam();
    serial_gaps gaps;
    for (std::uint64_t serial : c.serials)
        note_serial(gaps, serial);
    serial_gaps_settle(gaps);
    EXPECT_EQ(serial_gaps_settle(gaps), c.missed);
}

INSTANTIATE_TEST_SUITE_P(Streams, SerialGaps, ::testing::ValuesIn(gap_cases), case_name{});

// A settle counts only what the settle before had already passed: the
// newest serials get a period to arrive out of order.
TEST(SerialGapsSettle, NewestSerialsWaitOnePeriod)
{
    serial_gaps gaps;
    note_serial(gaps, 10);
    EXPECT_EQ(serial_gaps_settle(gaps), 0u);
    note_serial(gaps, 13);
    EXPECT_EQ(serial_gaps_settle(gaps), 0u);  // 11 and 12 may still come
    note_serial(gaps, 12);
    note_serial(gaps, 14);
    EXPECT_EQ(serial_gaps_settle(gaps), 1u);  // 11 never came
    note_serial(gaps, 11);                    // too late: counted already
    EXPECT_EQ(serial_gaps_settle(gaps), 1u);
}

// A steady stream far longer than the window keeps the count exact.
TEST(SerialGapsSettle, LongStreamWithEveryTenthMissing)
{
    serial_gaps gaps;
    for (std::uint64_t serial = 1; serial <= 100'000; ++serial)
        if (serial % 10 != 5)
            note_serial(gaps, serial);
    serial_gaps_settle(gaps);
    EXPECT_EQ(serial_gaps_settle(gaps), 10'000u);
}

TEST(SerialGapsSettle, NothingNotedNothingMissed)
{
    serial_gaps gaps;
    EXPECT_EQ(serial_gaps_settle(gaps), 0u);
}

}  // namespace
