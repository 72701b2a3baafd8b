// The daemon's one way of writing anything: fatal errors, loop warnings,
// complaints and debug lines. The system log is always called with a constant
// "%s" format, and every name that came from outside is escaped.
#pragma once

#include <cstddef>
#include <string_view>

// Ends the process with status 1. In debug mode: "quillward: MESSAGE: ERRNO
// TEXT" on standard error; otherwise "MESSAGE: ERRNO TEXT" to the system log at
// LOG_ERR.
[[noreturn]] void fatal(const char* message);

// "quillward: WHAT: ERRNO TEXT" on standard error, in every mode.
void warn_errno(const char* what);

// A report for the operator: in debug mode on standard error after the
// executable's name, otherwise to the system log at `priority`.
void log_report(int priority, const char* text);

// A debug line on standard output; nothing unless debug mode is on.
void log_debug(const char* text);

// A line under construction in a fixed buffer; text past the end is cut, never
// overflowing. Long enough for any path the kernel reports, escaped.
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

// One scratch line for the single thread, so that reporting never allocates.
log_line& scratch_line();

// The scratch line made of `before`, the name escaped, and `after`; valid until
// the scratch line is used again.
const char* line_with_name(const char* before, std::string_view name, const char* after);

// Where output goes instead of the real channels, for tests and fuzzing; null
// means the real channels. fatal() and warn_errno() are not redirected.
struct log_sink {
    void (*report)(int priority, const char* text);
    void (*debug)(const char* text);
};
extern const log_sink* log_capture;
