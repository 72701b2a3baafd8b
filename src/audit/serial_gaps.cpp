#include "audit/serial_gaps.h"

namespace {

bool is_seen(const serial_gaps& gaps, std::uint32_t offset)
{
    return (gaps.seen[offset / 64] >> (offset % 64) & 1) != 0;
}

// Moves the base up to `to`, counting what it passes unseen. The kernel's
// serials wrap to 1, never 0, so 0 is no gap.
void settle_below(serial_gaps& gaps, std::uint32_t to)
{
    std::uint32_t count = to - gaps.base;
    std::uint32_t in_window = count < SERIAL_WINDOW ? count : SERIAL_WINDOW;
    for (std::uint32_t offset = 0; offset < in_window; ++offset)
        if (!is_seen(gaps, offset) && gaps.base + offset != 0)
            ++gaps.missed;
    if (count > SERIAL_WINDOW) {
        // Beyond the window nothing was seen.
        std::uint32_t beyond = count - SERIAL_WINDOW;
        gaps.missed += beyond;
        if (0u - (gaps.base + SERIAL_WINDOW) < beyond)
            --gaps.missed;
    }
    // The bits move down by what was settled.
    constexpr std::uint32_t words = SERIAL_WINDOW / 64;
    std::uint32_t word_shift = in_window / 64, bit_shift = in_window % 64;
    for (std::uint32_t i = 0; i < words; ++i) {
        std::uint64_t low = i + word_shift < words ? gaps.seen[i + word_shift] : 0;
        std::uint64_t high = i + word_shift + 1 < words ? gaps.seen[i + word_shift + 1] : 0;
        gaps.seen[i] = bit_shift == 0 ? low : (low >> bit_shift) | (high << (64 - bit_shift));
    }
    gaps.base = to;
}

}  // namespace

void note_serial(serial_gaps& gaps, std::uint64_t stamp)
{
    if (stamp == 0)
        return;
    auto serial = static_cast<std::uint32_t>(stamp);
    if (!gaps.started) {
        gaps.started = true;
        gaps.base = serial;
        gaps.highest = serial;
        gaps.settle_to = serial;
    }
    std::uint32_t offset = serial - gaps.base;
    if (static_cast<std::int32_t>(offset) < 0)
        return;  // below the window: settled already
    if (offset >= SERIAL_WINDOW) {
        settle_below(gaps, serial - SERIAL_WINDOW / 2);  // in steps: the shift is not per record
        offset = serial - gaps.base;
    }
    gaps.seen[offset / 64] |= std::uint64_t{1} << (offset % 64);
    if (static_cast<std::int32_t>(serial - gaps.highest) > 0)
        gaps.highest = serial;
}

std::uint64_t serial_gaps_settle(serial_gaps& gaps)
{
    if (!gaps.started)
        return gaps.missed;
    std::uint32_t to = gaps.settle_to + 1;  // settle_to itself was seen
    if (static_cast<std::int32_t>(to - gaps.base) > 0)
        settle_below(gaps, to);
    gaps.settle_to = gaps.highest;
    return gaps.missed;
}
