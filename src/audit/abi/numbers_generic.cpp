// The 64-bit ARM ABI, from the kernel's generic system-call table, which
// every build's headers carry. Alone in its file: its macros would clash with
// the native ones. The 64-bit truncates are the plain ones there. (64-bit
// RISC-V uses the same table, but only as the native ABI of its own build:
// its kernel runs no other.)
#include <asm-generic/unistd.h>
#include <linux/audit.h>

#include "audit/abi/abi.h"

namespace {

constexpr watched_numbers generic_numbers()
{
    watched_numbers n;
    n.truncate = __NR3264_truncate;
    n.ftruncate = __NR3264_ftruncate;
    n.openat = __NR_openat;
    n.openat2 = __NR_openat2;
    return n;
}

}  // namespace

const syscall_abi abi_aarch64 = {"aarch64", AUDIT_ARCH_AARCH64, generic_numbers()};
