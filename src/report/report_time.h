// The times of the complaint report: the --since value read, and the times
// of the complaints written, in local time for the table and in UTC for JSON.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

enum class since_reading {
    read,
    not_a_time,          // none of the forms below
    no_such_local_time,  // a local time that the clock skipped
    beyond_local_time,   // a local time this system's time_t cannot hold
};

// The zones' abbreviations around a skipped local time ("CET", "CEST").
struct clock_change {
    char before[16] = "";
    char after[16] = "";
};

// Reads a --since value into microseconds since the epoch. The forms:
//   "@SECONDS" since the epoch, at most that of 9999-12-31 23:59:59 UTC;
//   "-N" followed by s, m, h or d: N (at most 12 digits) seconds, minutes,
//   hours or days before `now`, never before the epoch;
//   a date and time, "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD
//   HH:MM:SS", with 'T' (or 't') for the space, the seconds followed by a
//   fraction of 1 to 9 digits ('.' and digits, rounded up to the next
//   microsecond, so that no earlier complaint is taken), and after a time
//   "Z" (or "z") or "+HH:MM" / "-HH:MM" for UTC and its offsets, as RFC 3339
//   writes it (the report's own JSON times among them); year 1970 to 9999.
// Without "Z" or an offset the time is local (the TZ of the environment):
// one the clock skipped, when it was put forward, is refused
// (no_such_local_time, with `change`); one it went through twice, when it
// was put back, is the earlier instant; a date alone is the first instant of
// that day (the clock's change, where midnight was skipped). A time before
// the epoch (1970-01-01 in a zone east of UTC) is the epoch. `usec` is
// written only when the value is read.
since_reading parse_since(std::string_view text, std::time_t now, std::int64_t& usec,
                          clock_change* change = nullptr);

// Room for a formatted time and its terminating zero.
struct time_text {
    char text[32];
};

// "YYYY-MM-DD HH:MM:SS" in local time, into `out`, which it returns.
const char* local_time_text(std::uint64_t usec, time_text& out);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, into `out`, which it returns.
const char* utc_time_text(std::uint64_t usec, time_text& out);
