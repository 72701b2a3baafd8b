#include "common/log.h"

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "common/journal_log.h"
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

log_line field_text;  // one field's value escaped, or the debug line of the fields
journal_entry entry;

// The report as one journal entry; false when it could not be sent.
bool send_journal(int priority, std::string_view text, const char* message_id,
                  const log_field* fields, int field_count)
{
    if (!journal_connected())
        return false;  // nothing built for a journal that is not there
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    const char digit[2] = {static_cast<char>('0' + (priority & 7)), '\0'};
    entry_clear(entry);
    entry_add(entry, "MESSAGE", text);
    entry_add(entry, "PRIORITY", digit);
    entry_add(entry, "SYSLOG_FACILITY", "1");  // user, as the system-log lines
    entry_add(entry, "SYSLOG_IDENTIFIER", program_invocation_short_name);
    entry_add(entry, "MESSAGE_ID", message_id);
    for (int i = 0; i < field_count; ++i) {
        if (fields[i].value == nullptr)
            continue;
        char name[64] = "QUILLWARD_";
        std::strncat(name, fields[i].name, sizeof name - std::strlen(name) - 1);
        line_clear(field_text);
        line_append_escaped(field_text, fields[i].value);
        entry_add(entry, name, line_text(field_text));
    }
    return send_journal_entry(entry);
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
    close_journal();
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

void log_report_fields(int priority, const char* text, const char* message_id,
                       const log_field* fields, int field_count)
{
    if (capture != nullptr) {
        capture->report(priority, text);
        if (capture->fields != nullptr)
            capture->fields(message_id, fields, field_count);
    } else if (channel == log_channel::standard_streams) {
        write_error_line(text);
        // The scratch line may hold the text: the fields get a line of their own.
        line_clear(field_text);
        line_append(field_text, "fields:");
        for (int i = 0; i < field_count; ++i) {
            if (fields[i].value == nullptr)
                continue;
            line_append(field_text, " ");
            line_append(field_text, fields[i].name);
            line_append(field_text, "=");
            line_append_escaped(field_text, fields[i].value);
        }
        write_stream_line(STDOUT_FILENO, {}, line_text(field_text));
    } else if (!send_journal(priority, text, message_id, fields, field_count)) {
        write_system_log(priority, text);
    }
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
