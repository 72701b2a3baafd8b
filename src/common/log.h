// The one way anything is written: complaints, notices, warnings, fatal
// errors and debug lines. Told its channel once at start-up; until then (a
// command line rejected before its debug option was read) it writes to the
// system log. The system log is always given a finished line, never a format.
//
// The log alone owns its state, behind these functions: the channel, the
// sink, the system-log and journal senders and the one buffer in which every
// line is made. A caller hands it a finished text, or the parts of a line
// (log_parts), names from outside among them, which the log escapes
// (log_line.h) and joins in its buffer while it writes the line: no caller
// holds the buffer, so none can overwrite another's line.
#pragma once

#include <initializer_list>
#include <string_view>

enum class log_channel {
    system_log,        // reports to the system log; debug lines dropped
    standard_streams,  // reports on standard error, debug lines on standard output
};

// Where every line goes from now on.
void log_init(log_channel channel);

// Closes the system-log socket, if it was opened, and forgets whether the
// journal was found (libsystemd keeps its own unconnected socket to the
// journal open until the process ends).
void log_finish();

bool log_debug_enabled();

// A report for the operator. On standard error: "quillward: TEXT" and one
// newline, in a single write, so that lines of several writers to one stream
// cannot interleave (a trailing newline of TEXT is not doubled). To the system
// log: TEXT at `priority`, facility user.
void log_report(int priority, const char* text);

// A field of a report beside its text. The value is raw: the log escapes it
// as the names in a text are escaped (log_line.h). A null value is left out.
struct log_field {
    const char* name;  // upper case letters, digits and '_'
    const char* value;
};

// A part of a line: text as it is, or a name from outside, escaped.
struct log_part {
    constexpr log_part() = default;
    constexpr log_part(const char* plain) : text(plain) {}
    constexpr log_part(std::string_view plain, bool is_name = false) : text(plain), escape(is_name) {}
    std::string_view text;
    bool escape = false;
};

// A name from outside (a path, a process name), escaped in the line.
constexpr log_part log_name(std::string_view name)
{
    return {name, true};
}

// A line in parts, for the log to make: a caller's own bounded builder. Parts
// past the room are dropped, and the line, made in the log's buffer, is cut
// at log_line::capacity as every line is.
struct log_parts {
    static constexpr int room = 16;
    log_part parts[room];
    int count = 0;
    log_parts() = default;
    log_parts(std::initializer_list<log_part> list)
    {
        for (const log_part& part : list)
            if (count < room)
                parts[count++] = part;
    }
};

// Adds a part; dropped once the room is taken.
inline void parts_add(log_parts& line, log_part part)
{
    if (line.count < log_parts::room)
        line.parts[line.count++] = part;
}

// log_report of the line made of `line`'s parts.
void log_report(int priority, const log_parts& line);

// A report with fields, for the journal (journal_log.h). Where the journal's
// native socket exists: one entry with MESSAGE=TEXT (its trailing newline
// dropped), PRIORITY, SYSLOG_IDENTIFIER (the program's name), MESSAGE_ID
// (32 hex digits) and each field as QUILLWARD_NAME=VALUE. Elsewhere, or when
// the journal refuses the entry: TEXT to the system log as log_report sends
// it. On the standard streams: TEXT on standard error as log_report writes
// it, then the debug line "fields: NAME=VALUE ..." on standard output. The
// entry is bounded as journal_log.h says; one over the bound goes to the
// system log.
// A report with more fields than journal_most_fields - 5 goes to the system
// log.
void log_report_fields(int priority, const char* text, const char* message_id,
                       const log_field* fields, int field_count);
void log_report_fields(int priority, const log_parts& line, const char* message_id,
                       const log_field* fields, int field_count);

// A debug line on standard output, in a single write; nothing unless the
// channel is the standard streams.
void log_debug(const char* text);
void log_debug(const log_parts& line);

// A fatal error's line, "MESSAGE: REASON" with REASON the text of the
// positive errno value `error` (MESSAGE alone for 0): on standard error after
// "quillward: ", or to the system log at LOG_ERR.
void log_failure(const char* message, int error);

// "quillward: WHAT: REASON" on standard error, whatever the channel: what
// the loop itself could not do.
void log_warning(const char* what, int error);

// Where reports and debug lines go instead of the channel, for tests and
// fuzzing; null puts the channel back. Failures and warnings still go to the
// channel.
// A report with fields goes to `report`, then its fields (if set) to `fields`.
struct log_sink {
    void (*report)(int priority, const char* text);
    void (*debug)(const char* text);
    void (*fields)(const char* message_id, const log_field* fields, int field_count) = nullptr;
};
void log_capture(const log_sink* sink);
