// The readiness message of the service manager's notification protocol,
// written here rather than taken from libsystemd, so that a build without
// it announces readiness the same way: one datagram "READY=1" to the
// AF_UNIX socket that NOTIFY_SOCKET names, a path when it starts with '/',
// an abstract name when it starts with '@' (the '@' standing for the
// leading zero byte). Without NOTIFY_SOCKET nothing is sent: not run by
// such a manager (busybox's or System V's init), nobody waits for it.
#pragma once

// Sends "READY=1" to the socket `socket_name` names (NOTIFY_SOCKET's value;
// null or empty: none). 1 when it was sent, 0 when no socket is named, or a
// negative errno value: -EAFNOSUPPORT for a name that is neither a path nor
// abstract, -ENAMETOOLONG for one longer than a socket address holds, else
// socket()'s or sendmsg()'s (-ENOENT, -ECONNREFUSED: nobody listens there).
// A manager that does not read blocks the send, as it blocks sd_notify().
int announce_ready(const char* socket_name);
