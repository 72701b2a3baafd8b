// The daemon's own ABI, from the C library's system-call header.
#include <linux/audit.h>
#include <sys/syscall.h>

#include "audit/abi/abi.h"

namespace {

constexpr watched_numbers native_numbers()
{
    watched_numbers n;
#ifdef __NR_open
    n.open = __NR_open;
#endif
#ifdef __NR_creat
    n.creat = __NR_creat;
#endif
#ifdef __NR_truncate
    n.truncate = __NR_truncate;
#endif
#ifdef __NR_ftruncate
    n.ftruncate = __NR_ftruncate;
#endif
#ifdef __NR_truncate64
    n.truncate64 = __NR_truncate64;
#endif
#ifdef __NR_ftruncate64
    n.ftruncate64 = __NR_ftruncate64;
#endif
    n.openat = __NR_openat;
#ifdef __NR_openat2
    n.openat2 = __NR_openat2;
#endif
    return n;
}

#if defined(__x86_64__) && !defined(__ILP32__)
constexpr const char* native_name = "x86_64";
constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr const char* native_name = "i386";
constexpr std::uint32_t native_arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__) && !defined(__ILP32__) && defined(__AARCH64EL__)
constexpr const char* native_name = "aarch64";
constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && defined(__ARM_EABI__) && defined(__ARMEL__)
constexpr const char* native_name = "arm";
constexpr std::uint32_t native_arch = AUDIT_ARCH_ARM;
#elif defined(__riscv) && __riscv_xlen == 64 && defined(__LP64__)
// The kernel's generic table, as the C library's header gives it.
constexpr const char* native_name = "riscv64";
constexpr std::uint32_t native_arch = AUDIT_ARCH_RISCV64;
#else
// No table: abi_supported() refuses it, under the processor the build was
// made for (CMake's CMAKE_SYSTEM_PROCESSOR).
#ifdef QUILLWARD_PROCESSOR
constexpr const char* native_name = QUILLWARD_PROCESSOR;
#else
constexpr const char* native_name = "unknown";
#endif
constexpr std::uint32_t native_arch = 0;
#endif

}  // namespace

const syscall_abi abi_native = {native_name, native_arch, native_numbers()};
