// The processes that write under the watched directory. All are forked after
// the daemon reported ready: a process forked before auditing was first
// enabled is never audited.
#pragma once

#include <sys/types.h>

// /bin/sh running a scenario script.
pid_t start_scenario(const char* script);

// A child that opens `count` times for writing, cycling over ten files in
// `directory` (created by the first round).
pid_t start_write_events(const char* directory, int count);

// A child named "qw-stall" (for the daemon's -i) that opens ten files of
// `directory` for writing in turn until SIGTERM, or until `duration_ms` have
// passed, timing each open. It prints a "stall-writer" marker (opens, the
// longest in µs) and exits 0, or 3 when an open took longer than
// `held_limit_ms`. Send SIGTERM only some time after the start: the child
// installs its handler first thing.
pid_t start_timed_writer(const char* directory, int index, int duration_ms, int held_limit_ms);

// A child that creates `path` with a few bytes in it.
pid_t start_file_creation(const char* path);

// "qw-guest call CALL PATH": one write through the named system call, for
// the calls a shell does not make on its own. Returns the exit status.
int call_writer(const char* call, const char* path);
