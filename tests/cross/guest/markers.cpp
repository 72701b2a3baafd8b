/*
 * Formats tagged, single-line records on standard output, each carrying the phase set last, or
 * "none" before any is set.
 */
#include "markers.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {
const char* current_phase = "none";
}

void set_marker_phase(const char* phase)
{
    // Only the pointer is kept, so the string must outlive every later marker.
    current_phase = phase;
}

void marker(const char* kind, const char* format, ...)
{
    char line[2048];
    int used = std::snprintf(line, sizeof line, "@@QW %s phase=%s ", kind, current_phase);
    va_list arguments;
    va_start(arguments, format);
    if (used > 0 && static_cast<std::size_t>(used) < sizeof line)
        used += std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format,
                               arguments);
    va_end(arguments);
    if (used < 0)
        return;
    // On truncation `used` is the length wanted, not stored: at 3000 the newline goes to index
    // 2046 and 2047 bytes are written. Otherwise it replaces the terminating null.
    std::size_t length = static_cast<std::size_t>(used) < sizeof line - 1
                             ? static_cast<std::size_t>(used)
                             : sizeof line - 2;
    line[length] = '\n';
    // One write per line: the console is shared with the kernel and the shell.
    ssize_t written = write(STDOUT_FILENO, line, length + 1);
    (void)written;
}
