// The system-call mask of a watch rule: the bits of the watched calls, by one
// ABI's numbers.
#pragma once

#include <linux/audit.h>

#include <array>
#include <cstdint>
#include <initializer_list>

#include "audit/abi/abi.h"

using syscall_mask = std::array<std::uint32_t, AUDIT_BITMASK_SIZE>;

// Call n is bit n mod 32 of word n / 32. Numbers outside the mask, and -1
// (no such call), are left out.
constexpr syscall_mask mask_of_syscalls(std::initializer_list<int> numbers)
{
    syscall_mask mask{};
    for (int n : numbers)
        if (n >= 0 && n < AUDIT_BITMASK_SIZE * 32)
            mask[static_cast<std::size_t>(n / 32)] |= std::uint32_t{1} << (n % 32);
    return mask;
}

// open, creat, truncate, ftruncate, truncate64, ftruncate64 and openat by
// the ABI's numbers, where it has them, and openat2 when `with_openat2`.
constexpr syscall_mask watch_rule_mask(const syscall_abi& abi, bool with_openat2)
{
    const watched_numbers& n = abi.numbers;
    return mask_of_syscalls({n.open, n.creat, n.truncate, n.ftruncate, n.truncate64,
                             n.ftruncate64, n.openat, with_openat2 ? n.openat2 : -1});
}
