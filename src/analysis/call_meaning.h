// What a call's records say about the files it names: whether the call can
// have written them, and the full path of a name given relative.
#pragma once

#include <string_view>

#include "analysis/call_table.h"
#include "audit/record_fields.h"
#include "common/owned_string.h"

// What a system-call record says of the call's writes, its call number and
// flags read once for both.
struct call_writes {
    // Whether the call may have written the files its path records name: it
    // is one of the watched calls (the kernel also sends the records of other
    // calls that something else made auditable, such as the removal of a
    // directory that deleted a watch rule), it did not fail, and it did not
    // open an unnamed file (O_TMPFILE, the safest way to write one, whose path
    // record names only the directory). The number is read in the numbering
    // of the record's arch= (a 64-bit kernel runs 32-bit programs too). A
    // record without a system-call number is taken as a watched call.
    bool may_write = true;
    // What the call does to an existing file it opens: open (flags in a1),
    // openat (a2) without O_TRUNC only open it, creat, truncate, ftruncate and
    // O_TRUNC truncate it. openat2's flags come in a record of their own
    // (openat2_write_kind), and a call or flags not known count as truncating
    // (the judgement that reports more).
    write_kind existing = write_kind::truncated;
};
// Read with the system-call record's reader, which it leaves after the
// arguments (the process ids and names follow them).
call_writes writes_of_call(field_reader& syscall_fields);

// The same from an openat2 call's own record (its oflag=).
write_kind openat2_write_kind(std::string_view openat2_record);

// Whether the openat2 call of this record (its flags, which the system-call
// record's arguments do not hold) opened an unnamed file.
bool openat2_opens_unnamed_file(std::string_view openat2_record);

