// Start-up and shutdown: takes over kernel auditing for the watched trees, runs
// the event loop, and gives auditing back.
#pragma once

// The daemon's main. Returns 0 after an orderly stop or a termination signal;
// every failure during start-up ends the process through fatal() with status 1.
int run_daemon(int argc, char** argv);

// Frees every remembered path and every pending creation check.
void release_lists();
