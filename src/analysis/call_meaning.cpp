#include "analysis/call_meaning.h"

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audit/abi/abi.h"
#include "audit/audit_requests.h"
#include "audit/record_fields.h"

namespace {

// What an open with these flags (as the kernel takes them: open and openat
// pass an int) can write. The O_ values used here have one value in each
// family of ABIs that share a kernel (x86_64 and i386, arm64 and arm), so
// the daemon's own apply.
call_writes writes_of_open_flags(unsigned long long flags)
{
    call_writes writes;
    writes.known = true;
    if ((flags & O_PATH) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        return writes;  // opens nothing to write, or an unnamed file
    unsigned long long access = flags & O_ACCMODE;
    bool truncates = (flags & O_TRUNC) != 0;
    writes.creates = (flags & O_CREAT) != 0;
    writes.writes_existing = access == O_WRONLY || access == O_RDWR || truncates;
    writes.existing = truncates ? write_kind::truncated : write_kind::opened;
    return writes;
}

// Whether a0 (hex, as the kernel prints the register) is AT_FDCWD, as an
// int or sign-extended to 64 bits.
bool is_working_directory_descriptor(std::string_view a0)
{
    // The kernel's own form of the int, first: most calls name files so.
    if (a0 == "ffffff9c")
        return true;
    std::uint64_t value = 0;
    if (!parse_number(a0, 16, value))
        return false;
    constexpr std::uint64_t low = static_cast<std::uint32_t>(AT_FDCWD);
    constexpr std::uint64_t upper_ones = ~std::uint64_t{0xffffffff};
    return (value & 0xffffffff) == low && ((value & upper_ones) == 0 || (value & upper_ones) == upper_ones);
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
    if (!parse_number(plain_field("syscall=", fields), 10, number) || number < 0)
        return {};  // which call it was is not known
    watched_call call = watched_call_of(abi_of_arch(arch), number);
    call_writes writes;
    writes.known = true;
    if (call == watched_call::none)
        return writes;  // a call something else made auditable
    std::string_view success = plain_field("success=", fields);
    if (success == "no")
        return writes;
    if (success != "yes")
        return {};

    switch (call) {
    case watched_call::open:
    case watched_call::openat: {
        bool from_working_directory =
            call == watched_call::open || is_working_directory_descriptor(plain_field("a0=", fields));
        unsigned long long flags = 0;
        std::string_view field = plain_field(call == watched_call::open ? "a1=" : "a2=", fields);
        if (!parse_number(field, 16, flags))
            return {};
        writes = writes_of_open_flags(static_cast<unsigned int>(flags));
        writes.from_working_directory = from_working_directory;
        return writes;
    }
    case watched_call::openat2:
        writes.known = false;
        writes.flags_to_come = true;
        writes.from_working_directory = is_working_directory_descriptor(plain_field("a0=", fields));
        return writes;
    case watched_call::creat:
        writes.creates = true;
        [[fallthrough]];
    case watched_call::truncate:
    case watched_call::ftruncate:
        writes.writes_existing = true;
        writes.existing = write_kind::truncated;
        writes.from_working_directory = call != watched_call::ftruncate;
        return writes;
    case watched_call::none:
        break;
    }
    return writes;
}

void openat2_flags_came(call_writes& writes, std::string_view openat2_record)
{
    if (!writes.flags_to_come)
        return;  // not an openat2 that succeeded, or its system-call record was lost
    unsigned long long flags;
    if (!parse_number(plain_field("oflag=", openat2_record), 8, flags))
        return;
    bool from_working_directory = writes.from_working_directory;
    writes = writes_of_open_flags(flags);
    writes.from_working_directory = from_working_directory;
}

// The record's last field, quoted, as the kernel writes a key of plain
// characters; a key of other bytes (or several keys, joined by 0x01) comes
// in hex and is not ours. No value before it can hold the text: a value with
// a space or a quote in it comes in hex.
constexpr std::string_view OUR_KEY_FIELD = " key=\"quillward\"";
static_assert(OUR_KEY_FIELD.substr(6, WATCH_RULE_KEY.size()) == WATCH_RULE_KEY &&
              OUR_KEY_FIELD.size() == WATCH_RULE_KEY.size() + 7);

bool matched_by_our_rule(std::string_view syscall_record)
{
    return syscall_record.ends_with(OUR_KEY_FIELD);
}
