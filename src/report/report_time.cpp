#include "report/report_time.h"

#include <cstdio>

namespace {

constexpr std::int64_t USEC_PER_SECOND = 1000000;
// 9999-12-31 23:59:59 UTC: no later time is a sound start.
constexpr std::int64_t LAST_SECOND = 253402300799;

// Exactly `digits` decimal digits at the front of `text`, taken off it.
bool take_number(std::string_view& text, std::size_t digits, int& value)
{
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
    std::int64_t start = static_cast<std::int64_t>(now) - count * unit;  // at most 12 digits of days
    usec = (start < 0 ? 0 : start) * USEC_PER_SECOND;
    return true;
}

int days_in_month(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t year_of_era = year - era * 400;
    std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

std::int64_t civil_seconds(std::int64_t year, int month, int day, int hour, int minute, int second)
{
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// A date and time as written, before its zone is known.
struct written_time {
    std::int64_t civil = 0;   // its seconds, as if it were UTC
    bool date_only = false;
    std::int64_t fraction_usec = 0;  // 0 to 1000000 (a fraction rounded up)
    bool has_offset = false;  // "Z" or an offset: not local time
    std::int64_t offset = 0;  // seconds east of UTC
};

// "." and 1 to 9 digits, as microseconds rounded up.
bool take_fraction(std::string_view& text, std::int64_t& usec)
{
    if (!take_char(text, '.'))
        return true;
    std::size_t digits = 0;
    std::int64_t value = 0;
    bool beyond = false;  // a digit past the microseconds that is not 0
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        int digit = text[digits] - '0';
        if (digits < 6)
            value = value * 10 + digit;
        else
            beyond |= digit != 0;
        ++digits;
    }
    if (digits == 0 || digits > 9)
        return false;
    for (std::size_t i = digits; i < 6; ++i)
        value *= 10;
    usec = value + (beyond ? 1 : 0);
    text.remove_prefix(digits);
    return true;
}

// "Z", "+HH:MM" or "-HH:MM", when there is one.
bool take_offset(std::string_view& text, written_time& into)
{
    if (take_char(text, 'Z') || take_char(text, 'z')) {
        into.has_offset = true;
        return true;
    }
    int sign = take_char(text, '+') ? 1 : take_char(text, '-') ? -1 : 0;
    if (sign == 0)
        return true;
    int hours = 0, minutes = 0;
    if (!take_number(text, 2, hours) || !take_char(text, ':') || !take_number(text, 2, minutes) ||
        hours > 23 || minutes > 59)
        return false;
    into.has_offset = true;
    into.offset = sign * (hours * 3600 + minutes * 60);
    return true;
}

bool read_written_time(std::string_view text, written_time& into)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!take_number(text, 4, year) || !take_char(text, '-') || !take_number(text, 2, month) ||
        !take_char(text, '-') || !take_number(text, 2, day))
        return false;
    into.date_only = text.empty();
    if (!into.date_only) {
        if (!take_char(text, ' ') && !take_char(text, 'T') && !take_char(text, 't'))
            return false;
        if (!take_number(text, 2, hour) || !take_char(text, ':') || !take_number(text, 2, minute))
            return false;
        if (take_char(text, ':') &&
            (!take_number(text, 2, second) || !take_fraction(text, into.fraction_usec)))
            return false;
        if (!take_offset(text, into) || !text.empty())
            return false;
    }
    // A second of 60 is a leap second: the instant after the minute's last.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
        hour > 23 || minute > 59 || second > 60)
        return false;
    into.civil = civil_seconds(year, month, day, hour, minute, second);
    return true;
}

// The local time at `t` (seconds since the epoch), as its civil seconds; false
// when time_t or localtime_r cannot hold it.
bool local_at(std::int64_t t, std::int64_t& civil, std::tm* parts_out = nullptr)
{
    auto seconds = static_cast<std::time_t>(t);
    std::tm parts{};
    if (static_cast<std::int64_t>(seconds) != t || localtime_r(&seconds, &parts) == nullptr)
        return false;
    civil = civil_seconds(parts.tm_year + std::int64_t{1900}, parts.tm_mon + 1, parts.tm_mday,
                          parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (parts_out != nullptr)
        *parts_out = parts;
    return true;
}

void zone_name(std::int64_t t, char (&into)[16])
{
    std::int64_t civil = 0;
    std::tm parts{};
    if (!local_at(t, civil, &parts) || std::strftime(into, sizeof into, "%Z", &parts) == 0)
        into[0] = '\0';
}

// The instant of the local time `civil`, without mktime, whose -1 is both an
// error and the second before the epoch, and whose choice between the two
// instants of an hour the clock went through twice is its own. The offsets
// in effect within a day either side are each tried: an instant is the local
// time's when its own offset takes it there.
since_reading resolve_local(std::int64_t civil, bool date_only, std::int64_t& instant,
                            clock_change* change)
{
    constexpr int PROBES = 19;  // every 3 hours, 27 hours either side
    std::int64_t offsets[PROBES];
    int count = 0;
    for (int k = 0; k < PROBES; ++k) {
        std::int64_t probe = civil + (k - PROBES / 2) * 3 * 3600, local = 0;
        if (!local_at(probe, local))
            return since_reading::beyond_local_time;
        std::int64_t offset = local - probe;
        bool known = false;
        for (int i = 0; i < count; ++i)
            known |= offsets[i] == offset;
        if (!known)
            offsets[count++] = offset;
    }
    bool found = false;
    std::int64_t least_offset = offsets[0], most_offset = offsets[0];
    for (int i = 0; i < count; ++i) {
        std::int64_t candidate = civil - offsets[i], local = 0;
        if (!local_at(candidate, local))
            return since_reading::beyond_local_time;
        if (local == civil && (!found || candidate < instant)) {
            instant = candidate;  // the earlier of two
            found = true;
        }
        least_offset = offsets[i] < least_offset ? offsets[i] : least_offset;
        most_offset = offsets[i] > most_offset ? offsets[i] : most_offset;
    }
    if (found)
        return since_reading::read;
    // Skipped: the clock's change lies between the two instants the time
    // would have with the offsets before and after it. The first instant
    // whose local time is not earlier is the change itself.
    std::int64_t low = civil - most_offset, high = civil - least_offset;  // low's is earlier
    while (high - low > 1) {
        std::int64_t middle = low + (high - low) / 2, local = 0;
        if (!local_at(middle, local))
            return since_reading::beyond_local_time;
        (local >= civil ? high : low) = middle;
    }
    std::int64_t after = 0;
    if (!local_at(high, after))
        return since_reading::beyond_local_time;
    if (date_only && after < civil + 86400) {  // midnight skipped: the day starts at the change
        instant = high;
        return since_reading::read;
    }
    if (change != nullptr) {
        zone_name(low, change->before);
        zone_name(high, change->after);
    }
    return since_reading::no_such_local_time;
}

since_reading parse_date(std::string_view text, std::int64_t& usec, clock_change* change)
{
    written_time written;
    if (!read_written_time(text, written))
        return since_reading::not_a_time;
    std::int64_t instant = written.civil - written.offset;
    if (!written.has_offset) {
        since_reading resolved = resolve_local(written.civil, written.date_only, instant, change);
        if (resolved != since_reading::read)
            return resolved;
    }
    std::int64_t start = instant * USEC_PER_SECOND + written.fraction_usec;
    usec = start < 0 ? 0 : start;
    return since_reading::read;
}

const char* formatted(std::uint64_t usec, bool utc, time_text& out)
{
    std::time_t seconds = static_cast<std::time_t>(usec / USEC_PER_SECOND);
    std::tm parts{};
    bool known = utc ? gmtime_r(&seconds, &parts) != nullptr : localtime_r(&seconds, &parts) != nullptr;
    if (!known || std::strftime(out.text, sizeof out.text,
                                utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &parts) == 0)
        std::snprintf(out.text, sizeof out.text, "@%llu",
                      static_cast<unsigned long long>(usec / USEC_PER_SECOND));
    return out.text;
}

}  // namespace

since_reading parse_since(std::string_view text, std::time_t now, std::int64_t& usec,
                          clock_change* change)
{
    std::int64_t value = 0;
    if (!text.empty() && text.front() == '@') {
        if (!whole_count(text.substr(1), value) || value > LAST_SECOND)
            return since_reading::not_a_time;
        usec = value * USEC_PER_SECOND;
        return since_reading::read;
    }
    if (!text.empty() && text.front() == '-') {
        if (!parse_relative(text.substr(1), now, value))
            return since_reading::not_a_time;
        usec = value;
        return since_reading::read;
    }
    return parse_date(text, usec, change);
}

const char* local_time_text(std::uint64_t usec, time_text& out)
{
    return formatted(usec, false, out);
}

const char* utc_time_text(std::uint64_t usec, time_text& out)
{
    return formatted(usec, true, out);
}
