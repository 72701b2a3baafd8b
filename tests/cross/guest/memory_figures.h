// The daemon's memory as the kernel accounts it, printed as a "memory" marker:
// resident, proportional, private (clean + dirty) and anonymous sizes from
// smaps_rollup, in KiB.
#pragma once

#include <sys/types.h>

bool report_memory(pid_t pid, const char* when);
