// Descriptors shared across the daemon's single thread, set during start-up.
#pragma once

extern int epoll_descriptor;  // the event loop's epoll instance
extern int audit_descriptor;  // the audit netlink socket, once start-up is done
