// Who made a write, as its call's system-call and command-line records tell:
// what a complaint names beside the file. The strings are the holder's (the
// call in flight; the pending check's copies) and unescaped, as the kernel
// reported them.
#pragma once

struct writer {
    const char* comm = nullptr;          // null: "unknown" (no system-call record)
    const char* exe = nullptr;           // null: not reported
    const char* command_line = nullptr;  // the arguments joined by spaces; null: not reported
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
