// The kernel's audit status as any privileged process may ask for it
// (AUDIT_GET on a netlink socket of its own, beside the daemon's).
#pragma once

#include <cstddef>
#include <cstdint>

struct kernel_audit_figures {
    std::uint32_t enabled = 0;  // auditing on (1), off (0) or locked (2)
    std::uint32_t pid = 0;      // the receiver's process id; 0: none
    std::uint32_t lost = 0;     // records lost since boot
    std::uint32_t backlog = 0;  // records queued for the receiver now
    std::size_t reply_size = 0; // the status reply's size, which grew with the kernel
};

// Asks the kernel for its status. False when the socket, the request or the
// reply failed (`figures` is left as it was then).
bool kernel_audit_status(kernel_audit_figures& figures);
