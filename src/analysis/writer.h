// Who made a write, as its call's system-call and command-line records tell:
// what a complaint names beside the file. The strings are the holder's (the
// call in flight; the pending check's copies) and unescaped, as the kernel
// reported them.
#pragma once

#include <cstddef>
#include <string_view>

#include "audit/record_fields.h"

// The longest command line a writer carries still encoded: the kernel keeps
// the first 128 bytes of a command line and writes them in hex.
constexpr std::size_t ENCODED_COMMAND_LINE_MAX = 2 * 128;

struct writer {
    const char* comm = nullptr;          // null: "unknown" (its comm= field did not decode)
    const char* exe = nullptr;           // null: not reported
    const char* command_line = nullptr;  // the arguments joined by spaces; null: see below
    // Else the PROCTITLE field's value as the record gave it, at most
    // ENCODED_COMMAND_LINE_MAX bytes, decoded by writer_command_line() only
    // for a complaint or a judgement that waits: most writes draw neither.
    // Empty: not reported.
    std::string_view encoded_command_line;
    // The working directory as the records gave it; null: not reported (or
    // not kept, as by a judgement that waits). Named beside a relative name
    // that could not be verified.
    const char* cwd = nullptr;
    long long pid = -1;                  // -1: not reported
    long long ppid = -1;
    long long uid = -1;

    writer() = default;
    // A writer known by its process name alone.
    writer(const char* name) : comm(name) {}  // NOLINT: implicit on purpose, most callers know only the name
};

// The process name as the complaint's text gives it.
inline const char* writer_name(const writer& who)
{
    return who.comm != nullptr ? who.comm : "unknown";
}

// Room for a writer's command line decoded.
struct decoded_command_line {
    char text[ENCODED_COMMAND_LINE_MAX + 1];
};

// The writer's command line, decoded into `room` when it is still encoded;
// null when not reported.
inline const char* writer_command_line(const writer& who, decoded_command_line& room)
{
    if (who.command_line != nullptr)
        return who.command_line;
    if (who.encoded_command_line.size() > ENCODED_COMMAND_LINE_MAX ||
        !decode_command_line(who.encoded_command_line, room.text))
        return nullptr;
    return room.text;
}
