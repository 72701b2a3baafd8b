// The other x86 ABI of an x86 build, from the kernel's header for it, which
// Debian ships for both: i386 for the x86_64 build, x86_64 for the i386 one.
// Alone in its file: its macros would clash with the native ones. Builds for
// other platforms have neither table.
#include <linux/audit.h>

#include "audit/abi/abi.h"

#if defined(__x86_64__) && !defined(__ILP32__)
#include <asm/unistd_32.h>
#define OTHER_X86_NAME "i386"
#define OTHER_X86_ARCH AUDIT_ARCH_I386
#elif defined(__i386__)
#include <asm/unistd_64.h>
#define OTHER_X86_NAME "x86_64"
#define OTHER_X86_ARCH AUDIT_ARCH_X86_64
#endif

#ifdef OTHER_X86_NAME
namespace {

constexpr watched_numbers other_x86_numbers()
{
    watched_numbers n;
    n.open = __NR_open;
    n.creat = __NR_creat;
    n.truncate = __NR_truncate;
    n.ftruncate = __NR_ftruncate;
#ifdef __NR_truncate64
    n.truncate64 = __NR_truncate64;
    n.ftruncate64 = __NR_ftruncate64;
#endif
    n.openat = __NR_openat;
    n.openat2 = __NR_openat2;
    return n;
}

const syscall_abi other_x86 = {OTHER_X86_NAME, OTHER_X86_ARCH, other_x86_numbers()};

}  // namespace
#endif

#if defined(__x86_64__) && !defined(__ILP32__)
const syscall_abi* const abi_x86_64 = &abi_native;
const syscall_abi* const abi_i386 = &other_x86;
#elif defined(__i386__)
const syscall_abi* const abi_x86_64 = &other_x86;
const syscall_abi* const abi_i386 = &abi_native;
#else
const syscall_abi* const abi_x86_64 = nullptr;
const syscall_abi* const abi_i386 = nullptr;
#endif
