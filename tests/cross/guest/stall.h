// The daemon stopped for 3 s while two writers keep opening files in
// `directory`: the longest open, and the kernel's socket buffers before and
// while the backlog is full, as figures ("events" and "memory" markers).
#pragma once

// "qw-guest stall DIRECTORY -- DAEMON ARGS...". 0 when the writers ended
// and the daemon stopped with status 0.
int run_stall(const char* directory, char** daemon_argv);
