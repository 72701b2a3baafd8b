// A line under construction in a fixed buffer: the text that the log writes,
// built without allocating, with every name from outside escaped.
#pragma once

#include <cstddef>
#include <string_view>

// Text past the end is cut, never overflowing. Long enough for any path the
// kernel reports, escaped.
struct log_line {
    static constexpr std::size_t capacity = 64 * 1024;
    char text[capacity];
    std::size_t used = 0;
};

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
