// What a call's records say about the files it names: whether the call can
// have written them, and the full path of a name given relative.
#pragma once

#include <string_view>

#include "analysis/call_table.h"
#include "audit/record_fields.h"
#include "common/owned_string.h"

// What the system-call record says of the call's writes. A call writes only
// what the flags the kernel acts on let it write, whatever its raw flags (by
// which the kernel's permission filter chose to audit it):
//   - nothing when it is not one of the watched calls (the kernel also sends
//     the records of calls that other rules, or a security module, made
//     auditable), when it failed, or with O_PATH (the kernel then drops
//     every flag but O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC) or O_TMPFILE
//     (an unnamed file, whose path record names only the directory);
//   - a file it created (a CREATE path record) with O_CREAT, and creat;
//   - an existing file opened with the access mode O_WRONLY or O_RDWR
//     (the mode 3 opens for neither reading nor writing); truncated with
//     O_TRUNC, whatever the access mode (the kernel truncates O_RDONLY|O_TRUNC
//     too, when the caller may write the file), and by creat, truncate,
//     ftruncate and their 64-bit-offset forms.
// open has its flags in a1, openat in a2, openat2 in a record of its own
// (openat2_flags_came). A relative name is relative to the working directory
// for open, creat and truncate, and for openat and openat2 when a0 is
// AT_FDCWD: the register as the kernel prints it, whose low 32 bits are
// 0xffffff9c and whose upper bits are all 0 (a 32-bit int, as on most ABIs)
// or all 1 (sign-extended). The number is read in the numbering of the record's
// arch= (a 64-bit kernel runs 32-bit programs too). A record without a
// number, or with flags that do not read, leaves the call unknown.
// Read with the system-call record's reader, which it leaves after the
// arguments (the process ids and names follow them).
call_writes writes_of_call(field_reader& syscall_fields);

// Whether a system-call record ends in key= the key of the daemon's rules:
// the kernel writes the key of the first rule that matched the call as the
// record's last field, "(null)" for one without a key.
bool matched_by_our_rule(std::string_view syscall_record);

// The same for an openat2 call from its own record (its oflag=), for `writes`
// as writes_of_call left them: known from now on, unless the flags do not read.
void openat2_flags_came(call_writes& writes, std::string_view openat2_record);

