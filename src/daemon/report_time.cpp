/*
 * Turns a --since value into microseconds since the epoch, and such microseconds back into text.
 * parse_since chooses the form by the first character: '@' for seconds, '-' for a span before now,
 * anything else for a date. The take_ helpers strip what they match from the front of the view, so
 * the order of their calls is the date's grammar. Local times follow the process's time zone,
 * through mktime and localtime_r.
 */
#include "daemon/report_time.h"

#include <cstdio>

namespace {

constexpr std::int64_t USEC_PER_SECOND = 1000000;
// 9999-12-31 23:59:59 UTC: no later time is a sound start.
constexpr std::int64_t LAST_SECOND = 253402300799;

// Exactly `digits` decimal digits at the front of `text`, taken off it.
bool take_number(std::string_view& text, std::size_t digits, int& value)
{
    // On failure neither `text` nor `value` changes, since both are set only once all the digits
    // have been seen.
    if (text.size() < digits)
        return false;
    int number = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    value = number;
    text.remove_prefix(digits);
    return true;
}

bool take_char(std::string_view& text, char wanted)
{
    if (text.empty() || text.front() != wanted)
        return false;
    text.remove_prefix(1);
    return true;
}

// One to twelve digits, the whole of `text`.
bool whole_count(std::string_view text, std::int64_t& value)
{
    // Twelve digits keep later products in range: 999999999999 days are about 8.6e16 seconds, and
    // as many seconds about 1e18 microseconds, below the 9.2e18 of 64 bits.
    if (text.empty() || text.size() > 12)
        return false;
    std::int64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    value = number;
    return true;
}

bool parse_relative(std::string_view text, std::time_t now, std::int64_t& usec)
{
    if (text.empty())
        return false;
    std::int64_t unit = 0;
    switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return false;
    }
    std::int64_t count = 0;
    if (!whole_count(text.substr(0, text.size() - 1), count))
        return false;
    // With `now` at 10000, "2h" gives 10000 - 7200 = 2800 seconds, while "3h" would give -800 and
    // is raised to the epoch.
    std::int64_t start = static_cast<std::int64_t>(now) - count * unit;  // at most 12 digits of days
    usec = (start < 0 ? 0 : start) * USEC_PER_SECOND;
    return true;
}

bool parse_date(std::string_view text, std::int64_t& usec)
{
    std::tm wanted{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!take_number(text, 4, year) || !take_char(text, '-') || !take_number(text, 2, month) ||
        !take_char(text, '-') || !take_number(text, 2, day))
        return false;
    if (!text.empty()) {
        // A failed take_char leaves the view untouched, which is why 'T' can be tried after the
        // space.
        if (!take_char(text, ' ') && !take_char(text, 'T'))
            return false;
        if (!take_number(text, 2, hour) || !take_char(text, ':') || !take_number(text, 2, minute))
            return false;
        if (!text.empty() && (!take_char(text, ':') || !take_number(text, 2, second)))
            return false;
        if (!text.empty())
            return false;
    }
    // The day has no upper bound here; the comparison after mktime finds one that its month lacks.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    wanted.tm_year = year - 1900;
    wanted.tm_mon = month - 1;
    wanted.tm_mday = day;
    wanted.tm_hour = hour;
    wanted.tm_min = minute;
    wanted.tm_sec = second;
    // Lets mktime decide whether summer time applies; 0 would shift summer dates by an hour.
    wanted.tm_isdst = -1;
    std::tm found = wanted;
    // For 2023-02-30 mktime yields 2 March, and the day 2 no longer matches 30.
    std::time_t start = std::mktime(&found);
    // mktime carries a 31st of a short month into the next one: not a day.
    if (start == static_cast<std::time_t>(-1) || found.tm_mday != day || found.tm_mon != month - 1)
        return false;
    // East of Greenwich the first hours of 1970 precede the epoch: midnight at UTC+2 is -7200,
    // raised to 0.
    usec = (start < 0 ? 0 : static_cast<std::int64_t>(start)) * USEC_PER_SECOND;
    return true;
}

const char* formatted(std::uint64_t usec, bool utc, time_text& out)
{
    std::time_t seconds = static_cast<std::time_t>(usec / USEC_PER_SECOND);
    std::tm parts{};
    // A time that cannot be broken down or formatted is written as @SECONDS, so the caller gets
    // text in either case.
    bool known = utc ? gmtime_r(&seconds, &parts) != nullptr : localtime_r(&seconds, &parts) != nullptr;
    if (!known || std::strftime(out.text, sizeof out.text,
                                utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &parts) == 0)
        std::snprintf(out.text, sizeof out.text, "@%llu",
                      static_cast<unsigned long long>(usec / USEC_PER_SECOND));
    return out.text;
}

}  // namespace

bool parse_since(std::string_view text, std::time_t now, std::int64_t& usec)
{
    std::int64_t value = 0;
    bool read = false;
    if (!text.empty() && text.front() == '@') {
        read = whole_count(text.substr(1), value) && value <= LAST_SECOND;
        value *= USEC_PER_SECOND;
    } else if (!text.empty() && text.front() == '-') {
        read = parse_relative(text.substr(1), now, value);
    } else {
        read = parse_date(text, value);
    }
    // The result goes through `value`, so a rejected text leaves the caller's `usec` alone.
    if (read)
        usec = value;
    return read;
}

const char* local_time_text(std::uint64_t usec, time_text& out)
{
    return formatted(usec, false, out);
}

const char* utc_time_text(std::uint64_t usec, time_text& out)
{
    return formatted(usec, true, out);
}
