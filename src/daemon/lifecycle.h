// Start-up and shutdown: the command line and the log around the manager,
// which takes over kernel auditing for the watched trees, runs the event
// loop, and gives auditing back.
#pragma once

// The daemon's main. Reads the command line and tells the log its channel,
// then has the manager build every part, run the loop and take the parts
// down in reverse. Returns 0 after a termination signal, also one that came
// during start-up after the signals were armed (just before the take-over);
// 1 after a failed start (its step said as fatal() says it, or as a warning
// for a failed registration with the loop: the parts built are taken down
// and the kernel's settings are as found), when the loop could not go on (its
// wait or a receive failed), after the same orderly shutdown, or when the
// kernel refused to take auditing back ("AUDIT_SET", the recorded settings
// left for the next start). A rejected command line ends the process through
// fatal(); "help" and "version" print and exit 0.
int run_daemon(int argc, char** argv);
