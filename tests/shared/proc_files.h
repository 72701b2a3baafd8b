// What /proc tells of a process, for the tests and the benchmarks: its state,
// its times, its descriptors and its memory figures. Each reads the file
// anew; a process that is gone reads as nothing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillward_test {

// The fields of /proc/PID/stat after the command name: [0] is the state
// (the file's field 3), [11] and [12] utime and stime (fields 14 and 15).
// Empty when the process is gone. PID 0: this process.
std::vector<std::string> proc_stat_fields(pid_t pid);

// The state letter of /proc/PID/stat ('R', 'S', 'Z', ...); 0 when gone.
char process_state(pid_t pid);

// The open descriptors of the process (the entries of /proc/PID/fd); -1
// when it cannot be read. PID 0: this process.
int count_descriptors(pid_t pid);

// The number of the first line of /proc/PID/FILE that starts with `key`
// ("VmRSS:" in "status", "Private_Dirty:" in "smaps_rollup"): kB in those
// files. -1 when there is none.
long proc_kb_field(pid_t pid, const char* file, const char* key);

}  // namespace quillward_test
