/*
 * Picks a channel for each message and builds lines in a fixed buffer. A report goes to
 * log_capture when that is set, otherwise settings.debug chooses between standard error and the
 * system log. The line builders all add text through line_append(), which alone enforces the
 * capacity and keeps the text null-terminated.
 */
#include "daemon/log.h"

#include <err.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/settings.h"
#include "daemon/system_log.h"

const log_sink* log_capture = nullptr;

void fatal(const char* message)
{
    if (settings.debug)
        err(1, "%s", message);
    syslog(LOG_ERR, "%s: %s", message, std::strerror(errno));
    std::exit(1);
}

void warn_errno(const char* what)
{
    warn("%s", what);
}

void log_report(int priority, const char* text)
{
    if (log_capture != nullptr) {
        log_capture->report(priority, text);
        return;
    }
    if (settings.debug)
        warnx("%s", text);
    else if (!send_system_log(priority, text))
        syslog(priority, "%s", text);
}

void log_debug(const char* text)
{
    if (!settings.debug)
        return;
    if (log_capture != nullptr) {
        log_capture->debug(text);
        return;
    }
    std::fputs(text, stdout);
}

void line_clear(log_line& line)
{
    line.used = 0;
    line.text[0] = '\0';
}

void line_append(log_line& line, std::string_view text)
{
    // One byte is held back for the terminator: with 65530 bytes used, room is 5, and a longer
    // text keeps its first 5 bytes.
    std::size_t room = log_line::capacity - 1 - line.used;
    std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(line.text + line.used, text.data(), n);
    line.used += n;
    line.text[line.used] = '\0';
}

void line_append_escaped(log_line& line, std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::size_t plain_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up compare below 0x20.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f && c != '\\')
            continue;
        line_append(line, text.substr(plain_start, i - plain_start));
        const char escape[4] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
        line_append(line, std::string_view(escape, 4));
        plain_start = i + 1;
    }
    line_append(line, text.substr(plain_start));
}

log_line& scratch_line()
{
    static log_line line;
    return line;
}

const char* line_with_name(const char* before, std::string_view name, const char* after)
{
    log_line& line = scratch_line();
    // `name` must not point into the scratch line, which is emptied here before the name is read.
    line_clear(line);
    line_append(line, before);
    line_append_escaped(line, name);
    line_append(line, after);
    return line.text;
}
