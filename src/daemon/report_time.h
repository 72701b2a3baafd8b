// The times of the complaint report: the --since value read, and the times
// of the complaints written, in local time for the table and in UTC for JSON.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

// Reads a --since value into microseconds since the epoch. The forms:
// "@SECONDS" (since the epoch); "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" (also with 'T' for the space), in local time, from
// year 1970 to 9999; "-N" followed by one of s, m, h, d: N seconds, minutes,
// hours or days before `now`, never before the epoch. False, with `usec`
// unchanged, for anything else (a day that does not exist among them).
bool parse_since(std::string_view text, std::time_t now, std::int64_t& usec);

// Room for a formatted time and its terminating zero.
struct time_text {
    char text[32];
};

// "YYYY-MM-DD HH:MM:SS" in local time, into `out`, which it returns.
const char* local_time_text(std::uint64_t usec, time_text& out);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, into `out`, which it returns.
const char* utc_time_text(std::uint64_t usec, time_text& out);
