// The reports' way into the system log. A burst of complaints calls the
// system log thousands of times a second, and glibc's syslog() formats a
// fresh timestamp through localtime, strftime and vfprintf for every call.
#pragma once

#include <ctime>

#include "common/log_line.h"
#include "common/unique_fd.h"

// The socket to /dev/log and the timestamp of the current second: the log
// holds one (log.h), a test its own.
struct system_log_sender {
    unique_fd socket;  // connected to /dev/log while sends succeed
    time_t stamp_second = -1;
    char stamp[32];
    std::size_t stamp_length = 0;
};

// The longest datagram sent: the header and the longest line the daemon writes.
inline constexpr std::size_t system_log_datagram_room = 64 + log_line::capacity + 256;

// Sends the very datagram syslog(priority, "%s", text) sends to /dev/log:
// "<PRI>Mmm dd hh:mm:ss IDENT: TEXT", facility user, identity the program's
// name, with the timestamp formatted once per second, in one sendmsg of its
// parts (nothing is copied). Returns false, having sent nothing, when the
// datagram would be longer than system_log_datagram_room, when the log socket
// cannot be connected or when the send fails: the caller then leaves the
// message to syslog() itself, which connects, retries and falls back as it
// always does.
bool send_system_log(system_log_sender& sender, int priority, const char* text);

// Closes the log socket; the next send connects again.
void close_system_log(system_log_sender& sender);
