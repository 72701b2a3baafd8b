// The complaints' way into the system log. A burst of complaints calls the
// system log thousands of times a second, and glibc's syslog() formats a
// fresh timestamp through localtime, strftime and vfprintf for every call.
#pragma once

// Sends the very datagram syslog(priority, "%s", text) sends to /dev/log:
// "<PRI>Mmm dd hh:mm:ss IDENT: TEXT", facility user, identity the program's
// name, with the timestamp formatted once per second. Returns false, having
// sent nothing, when the log socket cannot be connected or the send fails:
// the caller then leaves the message to syslog() itself, which connects,
// retries and falls back as it always does.
bool send_system_log(int priority, const char* text);

// Closes the log socket; the next send connects again.
void close_system_log();
