// Counting the events whose records never arrived, by the gaps in their
// serials. The kernel numbers every event it records, of whatever rule or
// origin, from one counter (a call's records share its serial), so on a
// stream that carries every record, as the multicast copy does, a serial
// that never shows up is an event missed whole. The first record of an
// event is queued right after its serial is taken, so serials arrive
// nearly in order; the later records of a call may come long after, but
// their serial has been seen by then. A serial is settled, seen or counted
// as missed, by the second serial_gaps_settle() after a higher one was
// noted, or once it falls out of the window of the SERIAL_WINDOW most
// recent serials (at least half of it is kept).
#pragma once

#include <cstdint>

constexpr std::uint32_t SERIAL_WINDOW = 4096;

struct serial_gaps {
    bool started = false;
    std::uint32_t base = 0;        // every serial below is settled, seen or missed
    std::uint32_t highest = 0;     // the highest serial seen
    std::uint32_t settle_to = 0;   // the highest at the last settle: settled at the next
    std::uint64_t seen[SERIAL_WINDOW / 64] = {};  // bit (serial - base), base up to the window
    std::uint64_t missed = 0;      // serials settled without a record, since the first
};

// Notes a record of event `serial` (from record_serial(); 0, no stamp, is
// passed over). The first serial noted starts the count: nothing before it
// is missed. A serial below the window is passed over (a late record of an
// event already seen, or counted). One far ahead moves the window, and what
// it leaves unseen is missed.
void note_serial(serial_gaps& gaps, std::uint64_t serial);

// Settles every serial up to the highest one noted at the previous settle
// (so each had a whole period to arrive) and returns `missed`.
std::uint64_t serial_gaps_settle(serial_gaps& gaps);
