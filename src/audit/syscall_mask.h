// The system calls the watch rule selects, by the building platform's own
// numbers: open, creat, truncate, ftruncate, truncate64, ftruncate64 and
// openat, each only where the architecture has it. A new architecture needs no
// table of its own.
#pragma once

#include <linux/audit.h>

#include <array>
#include <cstdint>
#include <span>

using syscall_mask = std::array<std::uint32_t, AUDIT_BITMASK_SIZE>;

// Call n is bit n mod 32 of word n / 32. Numbers outside the mask are left out.
constexpr syscall_mask mask_of_syscalls(std::span<const int> numbers)
{
    syscall_mask mask{};
    for (int n : numbers)
        if (n >= 0 && n < AUDIT_BITMASK_SIZE * 32)
            mask[static_cast<std::size_t>(n / 32)] |= std::uint32_t{1} << (n % 32);
    return mask;
}

// The watched calls of the platform this is built for.
std::span<const int> watched_syscalls();

syscall_mask watch_rule_mask();
