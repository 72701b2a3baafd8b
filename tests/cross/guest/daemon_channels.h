// What a service manager holds for the daemon it starts: the readiness socket
// named by NOTIFY_SOCKET, the system log's /dev/log, and the read ends of the
// daemon's standard output and error. Everything that arrives is printed as a
// marker line: "log" (priority, identity, text), "stdout", "stderr", "ready".
#pragma once

#include <sys/types.h>

#include <string>

#include "common/unique_fd.h"

struct daemon_channels {
    unique_fd notify;
    unique_fd log;
    unique_fd out;
    unique_fd err;
    std::string out_partial;
    std::string err_partial;
    bool ready = false;
    std::string awaited;  // a path whose complaint ends a wait
    bool awaited_seen = false;
    int loss_warnings = 0;         // "kernel dropped N audit records" lines so far
    unsigned long long dropped = 0;  // the sum of their N
};

// Binds the readiness socket and the log socket (nullptr: no log socket).
bool open_channels(daemon_channels& channels, const char* notify_path, const char* log_path);

// Starts the daemon with NOTIFY_SOCKET set and its output piped to us.
pid_t start_daemon(daemon_channels& channels, const char* notify_path, char** argv);

// Reads whatever arrives within timeout_ms and prints it.
void pump_channels(daemon_channels& channels, int timeout_ms);

// Pumps until the child exits: its wait status, or -1 when the deadline passes.
int wait_pumping(daemon_channels& channels, pid_t child, int timeout_ms);

// Pumps until condition() holds or the deadline passes.
template <typename Condition>
bool pump_until(daemon_channels& channels, int timeout_ms, Condition condition);

long long monotonic_ms();

template <typename Condition>
bool pump_until(daemon_channels& channels, int timeout_ms, Condition condition)
{
    long long deadline = monotonic_ms() + timeout_ms;
    while (!condition()) {
        long long left = deadline - monotonic_ms();
        if (left <= 0)
            return false;
        pump_channels(channels, left < 100 ? static_cast<int>(left) : 100);
    }
    return true;
}
