/*
 * Serves the watched calls, by the build target's own numbers, from one table.
 */
#include "audit/syscall_mask.h"

#include <sys/syscall.h>

namespace {

// Architectures differ in the calls they have (arm64 has no open), so each entry is guarded.
constexpr int watched[] = {
#ifdef __NR_open
    __NR_open,
#endif
#ifdef __NR_creat
    __NR_creat,
#endif
#ifdef __NR_truncate
    __NR_truncate,
#endif
#ifdef __NR_ftruncate
    __NR_ftruncate,
#endif
#ifdef __NR_truncate64
    __NR_truncate64,
#endif
#ifdef __NR_ftruncate64
    __NR_ftruncate64,
#endif
#ifdef __NR_openat
    __NR_openat,
#endif
};

}  // namespace

std::span<const int> watched_syscalls()
{
    return watched;
}

syscall_mask watch_rule_mask()
{
    return mask_of_syscalls(watched);
}
