// A line under construction in storage that its owner gives: the text that
// the log writes, built without allocating, with every name from outside
// escaped. The log owns the one buffer its lines are made in (log.h); a
// test may give a line storage of its own.
#pragma once

#include <cstddef>
#include <string_view>

// Text past the room is cut, never overflowing, and always ends in a NUL.
struct log_line {
    // The longest line the log writes, its NUL included: long enough for any
    // path the kernel reports, escaped.
    static constexpr std::size_t capacity = 64 * 1024;
    char* text;
    std::size_t room;  // bytes at `text`, the NUL included; at least 1
    std::size_t used;
};

// An empty line in the `room` bytes at `storage`.
inline log_line line_in(char* storage, std::size_t room)
{
    storage[0] = '\0';
    return {storage, room, 0};
}

void line_clear(log_line& line);
void line_append(log_line& line, std::string_view text);
// Appends with bytes below 0x20, the byte 0x7f and the backslash as \xHH, so
// that a name can neither break the line nor forge an escape; every other byte,
// UTF-8 included, as it is.
void line_append_escaped(log_line& line, std::string_view text);

inline std::string_view line_text(const log_line& line)
{
    return {line.text, line.used};
}
