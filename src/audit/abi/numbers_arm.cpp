// The 32-bit ARM (EABI) ABI: the native header on ARM builds; elsewhere (the
// arm64 build, which must watch the 32-bit programs its kernel runs, and
// whose headers carry no 32-bit numbers) a table of our own, which a unit
// test compares with the ARM cross compiler's header.
#include <linux/audit.h>

#include "audit/abi/abi.h"

#if defined(__arm__) && defined(__ARM_EABI__)
#include <sys/syscall.h>
#endif

namespace {

constexpr watched_numbers arm_numbers()
{
    watched_numbers n;
#if defined(__arm__) && defined(__ARM_EABI__)
    n.open = __NR_open;
    n.creat = __NR_creat;
    n.truncate = __NR_truncate;
    n.ftruncate = __NR_ftruncate;
    n.truncate64 = __NR_truncate64;
    n.ftruncate64 = __NR_ftruncate64;
    n.openat = __NR_openat;
    n.openat2 = __NR_openat2;
#else
    n.open = 5;
    n.creat = 8;
    n.truncate = 92;
    n.ftruncate = 93;
    n.truncate64 = 193;
    n.ftruncate64 = 194;
    n.openat = 322;
    n.openat2 = 437;
#endif
    return n;
}

}  // namespace

const syscall_abi abi_arm = {"arm", AUDIT_ARCH_ARM, arm_numbers()};
