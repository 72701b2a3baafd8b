// The architecture-specific part of the daemon, in one place: each ABI's
// numbers of the system calls that the watch rules select, and which ABIs the
// running kernel executes. A 64-bit kernel also runs the programs of its
// 32-bit ABI (i386 on x86_64, 32-bit ARM on arm64), and a rule's system-call
// mask means nothing without the ABI whose numbers it holds: the kernel
// compares it with whatever numbering the calling program uses.
#pragma once

#include <cstdint>

// The watched calls. The 64-bit-offset truncates count as truncate and
// ftruncate.
enum class watched_call : unsigned char { none, open, creat, truncate, ftruncate, openat, openat2 };

// One ABI's numbers of the watched calls; -1 where it has no such call.
struct watched_numbers {
    int open = -1;
    int creat = -1;
    int truncate = -1;
    int ftruncate = -1;
    int truncate64 = -1;
    int ftruncate64 = -1;
    int openat = -1;
    int openat2 = -1;
};

struct syscall_abi {
    // As auditctl names it: "x86_64", "i386", "aarch64", "arm", "riscv64"; for
    // a build of another platform the processor it was built for.
    const char* name = nullptr;
    std::uint32_t arch = 0;  // AUDIT_ARCH_*, the records' arch= value; 0: unknown
    watched_numbers numbers;
};

// The tables, each from the system's own headers where the build has them
// (the native one always), else from a table of our own checked by a unit
// test. Defined for every build: x86_64 and i386 only where the x86 headers
// are (x86 builds); null elsewhere.
extern const syscall_abi* const abi_x86_64;
extern const syscall_abi* const abi_i386;
extern const syscall_abi abi_aarch64;
extern const syscall_abi abi_arm;
// The ABI this daemon is built for. Its arch is 0 on a platform whose
// AUDIT_ARCH value the build does not know.
extern const syscall_abi abi_native;

// Whether watch rules can be made for `abi`: its audit architecture is known
// and its table has the watched calls (openat at least). A rule for an
// architecture of 0 would match no call, so a daemon of such a build would
// watch nothing while it said it watches.
bool abi_supported(const syscall_abi& abi);

// The ABIs the running kernel executes, `native` (the daemon's own) first:
// two on a 64-bit x86 or ARM kernel (whichever of the pair the daemon is),
// one elsewhere. Reads uname()'s machine as a program of the kernel's own
// personality sees it. Returns the count, 1 or 2; 0 when `native` is not
// supported (abi_supported()).
int kernel_abis(const syscall_abi* (&abis)[2], const syscall_abi& native = abi_native);

// The ABI of a record's arch= value among those this build knows; the
// native one when `arch` is unknown or 0.
const syscall_abi& abi_of_arch(std::uint32_t arch);

// Which watched call `number` is in `abi`.
watched_call watched_call_of(const syscall_abi& abi, long number);

// Whether the running kernel has openat2 (Linux 5.6 and later).
bool kernel_has_openat2();
