/*
 * Fills a caller's fixed buffer with text and cuts what does not fit; the escaping append works
 * through the plain one, so both share its bound and its closing NUL.
 */
#include "common/log_line.h"

#include <cstring>

void line_clear(log_line& line)
{
    line.used = 0;
    line.text[0] = '\0';
}

void line_append(log_line& line, std::string_view text)
{
    // One byte is held back for the NUL; `used` never passes room - 1, so this cannot wrap.
    std::size_t room = line.room - 1 - line.used;
    std::size_t n = text.size() < room ? text.size() : room;
    if (n != 0)
        std::memcpy(line.text + line.used, text.data(), n);
    line.used += n;
    line.text[line.used] = '\0';
}

void line_append_escaped(log_line& line, std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::size_t plain_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f && c != '\\')
            continue;
        line_append(line, text.substr(plain_start, i - plain_start));
        // A newline (0x0A) becomes \x0A: the high half picks '0', the low half 'A'.
        const char escape[4] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
        line_append(line, std::string_view(escape, 4));
        plain_start = i + 1;
    }
    line_append(line, text.substr(plain_start));
}
