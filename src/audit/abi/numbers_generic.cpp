// The ABIs of the kernel's generic system-call table, which every build's
// headers carry: 64-bit ARM and 64-bit RISC-V. Alone in its file: its macros
// would clash with the native ones. The 64-bit truncates are the plain ones
// there.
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
const syscall_abi abi_riscv64 = {"riscv64", AUDIT_ARCH_RISCV64, generic_numbers()};
