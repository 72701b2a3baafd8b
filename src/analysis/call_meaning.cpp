#include "analysis/call_meaning.h"

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audit/record_fields.h"
#include "audit/abi/abi.h"

namespace {

// O_TRUNC and the access modes have one value in each family of ABIs that
// share a kernel (x86_64 and i386, arm64 and arm), so the daemon's own apply.
write_kind kind_of_flags(unsigned long long flags)
{
    return (flags & O_TRUNC) != 0 ? write_kind::truncated : write_kind::opened;
}

}  // namespace

// The fields in the order the kernel writes them: arch=, syscall=, success=,
// then the arguments.
call_writes writes_of_call(field_reader& fields)
{
    // The number means a call only in the numbering of the caller's ABI.
    std::uint32_t arch = 0;
    parse_number(plain_field("arch=", fields), 16, arch);
    long number = -1;
    if (!parse_number(plain_field("syscall=", fields), 10, number))
        number = -1;
    watched_call call = watched_call_of(abi_of_arch(arch), number);
    bool other_call = number >= 0 && call == watched_call::none;
    bool failed = !other_call && plain_field("success=", fields) == "no";

    // The flags are the second argument of open and the third of openat, in
    // hex; openat2 carries them in a record of their own.
    unsigned long long flags = 0;
    std::string_view flags_field;
    if (call == watched_call::open)
        flags_field = plain_field("a1=", fields);
    else if (call == watched_call::openat)
        flags_field = plain_field("a2=", fields);
    bool flags_known = parse_number(flags_field, 16, flags);

    call_writes writes;
    if (other_call) {
        writes.may_write = false;  // a call something else made auditable
    } else {
        // O_TMPFILE has one value in each family of ABIs that share a kernel
        // (x86_64 and i386, arm64 and arm), so the daemon's own applies.
        bool unnamed_file = flags_known && (flags & O_TMPFILE) == O_TMPFILE;
        writes.may_write = !failed && !unnamed_file;
    }
    if (flags_known)
        writes.existing = kind_of_flags(flags);
    return writes;
}

write_kind openat2_write_kind(std::string_view openat2_record)
{
    unsigned long long flags;
    if (!parse_number(plain_field("oflag=", openat2_record), 8, flags))
        return write_kind::truncated;
    return kind_of_flags(flags);
}

bool openat2_opens_unnamed_file(std::string_view openat2_record)
{
    std::string_view flags_field = plain_field("oflag=", openat2_record);
    unsigned long long flags;
    if (!parse_number(flags_field, 8, flags))
        return false;
    return (flags & O_TMPFILE) == O_TMPFILE;
}
