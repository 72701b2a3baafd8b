#include "common/log.h"

#include <errno.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "common/complaint_fields.h"
#include "common/journal_log.h"
#include "common/log_line.h"
#include "common/system_log.h"

namespace {

constexpr char message_field[] = "MESSAGE=";
constexpr std::size_t message_at = sizeof message_field - 1;

// What the log holds, in one place: the only state it has.
struct log_state {
    log_channel channel = log_channel::system_log;
    const log_sink* capture = nullptr;
    system_log_sender system_log;
    journal_sender journal;
    // The one buffer every line is made in, right after "MESSAGE=" so that a
    // journal entry's message is one field as it lies; a journal entry's
    // other fields follow the line.
    char buffer[journal_entry_capacity];
};
log_state the_log;

// The line of `line`'s parts, made in the buffer: NUL-terminated, cut at
// log_line::capacity.
std::string_view make_line(const log_parts& line)
{
    log_line made = line_in(the_log.buffer + message_at, log_line::capacity);
    for (int i = 0; i < line.count; ++i) {
        if (line.parts[i].escape)
            line_append_escaped(made, line.parts[i].text);
        else
            line_append(made, line.parts[i].text);
    }
    return line_text(made);
}

// "MESSAGE: REASON" in the buffer; MESSAGE alone for an error of 0.
const char* with_reason(const char* message, int error)
{
    bool reason = error != 0;
    return make_line({message, reason ? ": " : "", reason ? std::strerror(error) : ""}).data();
}

// The program's name, a colon and a space when `named`, the text without its
// trailing newline, and one newline, in a single writev: the longest report
// fits, as a stream line of log_line::capacity + 255 bytes before its
// newline.
void write_stream_line(int fd, bool named, std::string_view text)
{
    constexpr std::size_t room = log_line::capacity + 256 - 1;
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    std::string_view name = named ? program_invocation_short_name : "";
    if (name.size() > 254)
        name = name.substr(0, 254);
    std::string_view colon = named ? ": " : "";
    if (text.size() > room - name.size() - colon.size())
        text = text.substr(0, room - name.size() - colon.size());
    iovec parts[] = {{const_cast<char*>(name.data()), name.size()},
                     {const_cast<char*>(colon.data()), colon.size()},
                     {const_cast<char*>(text.data()), text.size()},
                     {const_cast<char*>("\n"), 1}};
    std::size_t total = name.size() + colon.size() + text.size() + 1;
    int saved_errno = errno;
    for (std::size_t written = 0; written < total;) {
        iovec rest[4];
        int count = 0;
        std::size_t skip = written;
        for (const iovec& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            rest[count++] = {static_cast<char*>(part.iov_base) + skip, part.iov_len - skip};
            skip = 0;
        }
        ssize_t n = writev(fd, rest, count);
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
    write_stream_line(STDERR_FILENO, true, text);
}

void write_system_log(int priority, const char* text)
{
    if (!send_system_log(the_log.system_log, priority, text))
        syslog(priority, "%s", text);  // connects, retries and falls back as it always does
}

// PREFIX NAME=VALUE in the buffer at `at`, VALUE escaped when `escape` and cut
// at log_line::capacity as any line; `at` moves past it and its NUL, and
// `size` by its size in the entry (journal_field_size; an escaped value holds
// no newline). A field that the buffer cuts makes the entry too large
// (journal_entry_capacity), which the sender refuses.
iovec add_field(std::size_t& at, std::size_t& size, std::string_view prefix,
                std::string_view name, std::string_view value, bool escape)
{
    char* start = the_log.buffer + at;
    std::size_t room = sizeof the_log.buffer - at;
    std::size_t head = prefix.size() + name.size() + 1;
    if (head >= room) {
        size = journal_entry_capacity + 1;
        return {start, 0};
    }
    std::memcpy(start, prefix.data(), prefix.size());
    std::memcpy(start + prefix.size(), name.data(), name.size());
    start[head - 1] = '=';
    room -= head;
    log_line field = line_in(start + head, room < log_line::capacity ? room : log_line::capacity);
    if (escape)
        line_append_escaped(field, value);
    else
        line_append(field, value);
    iovec made = {start, head + field.used};
    at += made.iov_len + 1;
    size += escape ? made.iov_len + 1 : journal_field_size({start, made.iov_len});
    return made;
}

// The report as one journal entry; false when it was not sent. `text` lies in
// the buffer after "MESSAGE=" or is copied there.
bool send_journal(int priority, const char* text, const char* message_id,
                  const log_field* fields, int field_count)
{
    if (!journal_present(the_log.journal))
        return false;  // nothing built for a journal that is not there
    if (field_count > journal_most_fields - 5)
        return false;
    std::size_t length = std::strlen(text);
    if (text != the_log.buffer + message_at) {
        if (length >= sizeof the_log.buffer - message_at)
            return false;  // larger than any entry
        std::memcpy(the_log.buffer + message_at, text, length + 1);
    }
    std::memcpy(the_log.buffer, message_field, message_at);
    std::size_t at = message_at + length + 1;  // the text stays whole for the system log
    if (length != 0 && text[length - 1] == '\n')
        --length;
    char priority_field[] = "PRIORITY=0";
    priority_field[sizeof priority_field - 2] = static_cast<char>('0' + (priority & 7));
    iovec entry[journal_most_fields];
    int count = 0;
    entry[count++] = {the_log.buffer, message_at + length};
    std::size_t size = journal_field_size({the_log.buffer, message_at + length});
    entry[count++] = {priority_field, sizeof priority_field - 1};
    entry[count++] = {const_cast<char*>("SYSLOG_FACILITY=1"), 17};  // user, as the system-log lines
    size += sizeof priority_field + 18;
    entry[count++] = add_field(at, size, "SYSLOG_IDENTIFIER", "", program_invocation_short_name, false);
    entry[count++] = add_field(at, size, "MESSAGE_ID", "", message_id, false);
    for (int i = 0; i < field_count; ++i) {
        if (fields[i].value == nullptr)
            continue;
        std::string_view name = fields[i].name;
        entry[count++] = add_field(at, size, JOURNAL_FIELD_PREFIX, name.substr(0, 53), fields[i].value, true);
    }
    return send_journal_entry(the_log.journal, entry, count, size);
}

void report_with_fields(int priority, const char* text, const char* message_id,
                        const log_field* fields, int field_count)
{
    if (the_log.capture != nullptr) {
        the_log.capture->report(priority, text);
        if (the_log.capture->fields != nullptr)
            the_log.capture->fields(message_id, fields, field_count);
    } else if (the_log.channel == log_channel::standard_streams) {
        write_error_line(text);
        // The fields' own line, made in the buffer now that the text is written.
        log_line made = line_in(the_log.buffer + message_at, log_line::capacity);
        line_append(made, "fields:");
        for (int i = 0; i < field_count; ++i) {
            if (fields[i].value == nullptr)
                continue;
            line_append(made, " ");
            line_append(made, fields[i].name);
            line_append(made, "=");
            line_append_escaped(made, fields[i].value);
        }
        write_stream_line(STDOUT_FILENO, false, line_text(made));
    } else if (!send_journal(priority, text, message_id, fields, field_count)) {
        write_system_log(priority, text);
    }
}

}  // namespace

void log_init(log_channel to)
{
    the_log.channel = to;
}

void log_finish()
{
    close_system_log(the_log.system_log);
    the_log.journal = journal_sender{};
}

bool log_debug_enabled()
{
    return the_log.channel == log_channel::standard_streams;
}

void log_capture(const log_sink* sink)
{
    the_log.capture = sink;
}

void log_report(int priority, const char* text)
{
    if (the_log.capture != nullptr)
        the_log.capture->report(priority, text);
    else if (the_log.channel == log_channel::standard_streams)
        write_error_line(text);
    else
        write_system_log(priority, text);
}

void log_report(int priority, const log_parts& line)
{
    log_report(priority, make_line(line).data());
}

void log_report_fields(int priority, const char* text, const char* message_id,
                       const log_field* fields, int field_count)
{
    report_with_fields(priority, text, message_id, fields, field_count);
}

void log_report_fields(int priority, const log_parts& line, const char* message_id,
                       const log_field* fields, int field_count)
{
    report_with_fields(priority, make_line(line).data(), message_id, fields, field_count);
}

void log_debug(const char* text)
{
    if (the_log.channel != log_channel::standard_streams)
        return;
    if (the_log.capture != nullptr)
        the_log.capture->debug(text);
    else
        write_stream_line(STDOUT_FILENO, false, text);
}

void log_debug(const log_parts& line)
{
    if (the_log.channel == log_channel::standard_streams)
        log_debug(make_line(line).data());
}

void log_failure(const char* message, int error)
{
    const char* line = with_reason(message, error);
    if (the_log.channel == log_channel::standard_streams)
        write_error_line(line);
    else
        write_system_log(LOG_ERR, line);
}

void log_warning(const char* what, int error)
{
    write_error_line(with_reason(what, error));
}
