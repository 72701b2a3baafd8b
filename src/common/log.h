// The one way anything is written: complaints, notices, warnings, fatal
// errors and debug lines. Told its channel once at start-up; until then (a
// command line rejected before its debug option was read) it writes to the
// system log. The system log is always given a finished line, never a format,
// and every name from outside is escaped by the caller (log_line.h).
#pragma once

#include <string_view>

#include "common/log_line.h"

enum class log_channel {
    system_log,        // reports to the system log; debug lines dropped
    standard_streams,  // reports on standard error, debug lines on standard output
};

// Where every line goes from now on.
void log_init(log_channel channel);

// Closes the system-log and journal sockets, if they were opened.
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

// A report with fields, for the journal (journal_log.h). Where the journal's
// native socket exists: one entry with MESSAGE=TEXT (its trailing newline
// dropped), PRIORITY, SYSLOG_IDENTIFIER (the program's name), MESSAGE_ID
// (32 hex digits) and each field as QUILLWARD_NAME=VALUE. Elsewhere, or when
// the journal refuses the entry: TEXT to the system log as log_report sends
// it. On the standard streams: TEXT on standard error as log_report writes
// it, then the debug line "fields: NAME=VALUE ..." on standard output.
void log_report_fields(int priority, const char* text, const char* message_id,
                       const log_field* fields, int field_count);

// A debug line on standard output, in a single write; nothing unless the
// channel is the standard streams.
void log_debug(const char* text);

// A fatal error's line, "MESSAGE: REASON" with REASON the text of the
// positive errno value `error`: on standard error after "quillward: ", or to
// the system log at LOG_ERR.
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

// One scratch line for the single thread, so that reporting never allocates.
log_line& scratch_line();

// The scratch line made of `before`, the name escaped, and `after`; valid until
// the scratch line is used again.
const char* line_with_name(const char* before, std::string_view name, const char* after);
