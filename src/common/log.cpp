#include "common/log.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "common/system_log.h"

namespace {

log_channel channel = log_channel::system_log;
const log_sink* capture = nullptr;
log_line scratch;

// The program's name, a colon and a space, the text without its trailing
// newline, and one newline, written at once: the longest report fits.
char stream_line[log_line::capacity + 256];

void write_stream_line(int fd, std::string_view prefix, std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    std::size_t room = sizeof stream_line - 1;
    std::size_t used = 0;
    for (std::string_view part : {prefix, text}) {
        std::size_t n = part.size() < room - used ? part.size() : room - used;
        if (n == 0)
            continue;  // an empty view may have no data at all
        std::memcpy(stream_line + used, part.data(), n);
        used += n;
    }
    stream_line[used++] = '\n';
    int saved_errno = errno;
    for (std::size_t written = 0; written < used;) {
        ssize_t n = write(fd, stream_line + written, used - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // nowhere to say so
        written += static_cast<std::size_t>(n);
    }
    errno = saved_errno;
}

void write_error_line(std::string_view text)
{
    char prefix[256];
    std::size_t length = std::strlen(program_invocation_short_name);
    if (length > sizeof prefix - 2)
        length = sizeof prefix - 2;
    std::memcpy(prefix, program_invocation_short_name, length);
    prefix[length] = ':';
    prefix[length + 1] = ' ';
    write_stream_line(STDERR_FILENO, std::string_view(prefix, length + 2), text);
}

void write_system_log(int priority, const char* text)
{
    if (!send_system_log(priority, text))
        syslog(priority, "%s", text);  // connects, retries and falls back as it always does
}

// "MESSAGE: REASON" in the scratch line.
const char* with_reason(const char* message, int error)
{
    line_clear(scratch);
    line_append(scratch, message);
    line_append(scratch, ": ");
    line_append(scratch, std::strerror(error));
    return scratch.text;
}

}  // namespace

void log_init(log_channel to)
{
    channel = to;
}

void log_finish()
{
    close_system_log();
}

bool log_debug_enabled()
{
    return channel == log_channel::standard_streams;
}

void log_capture(const log_sink* sink)
{
    capture = sink;
}

void log_report(int priority, const char* text)
{
    if (capture != nullptr)
        capture->report(priority, text);
    else if (channel == log_channel::standard_streams)
        write_error_line(text);
    else
        write_system_log(priority, text);
}

void log_debug(const char* text)
{
    if (channel != log_channel::standard_streams)
        return;
    if (capture != nullptr)
        capture->debug(text);
    else
        write_stream_line(STDOUT_FILENO, {}, text);
}

void log_failure(const char* message, int error)
{
    const char* line = with_reason(message, error);
    if (channel == log_channel::standard_streams)
        write_error_line(line);
    else
        write_system_log(LOG_ERR, line);
}

void log_warning(const char* what, int error)
{
    write_error_line(with_reason(what, error));
}

log_line& scratch_line()
{
    return scratch;
}

const char* line_with_name(const char* before, std::string_view name, const char* after)
{
    line_clear(scratch);
    line_append(scratch, before);
    line_append_escaped(scratch, name);
    line_append(scratch, after);
    return scratch.text;
}
