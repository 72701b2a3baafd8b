// The kernel's audit status as any privileged process may ask for it
// (AUDIT_GET on a netlink socket of its own, beside the daemon's).
#pragma once

#include <cstdint>

// The kernel's count of audit records lost since boot. False when the
// socket, the request or the reply failed (the count is then left as it was).
bool kernel_lost_count(std::uint32_t& lost);
