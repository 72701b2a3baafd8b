// The kernel's audit status as any privileged process may ask for it
// (AUDIT_GET on a netlink socket of its own, beside the daemon's).
#pragma once

#include <cstdint>

#include <cstddef>

// The kernel's count of audit records lost since boot, and the size of its
// status reply (which grew with the kernel's versions) when `reply_size` is
// given. False when the socket, the request or the reply failed (nothing is
// set then).
bool kernel_lost_count(std::uint32_t& lost, std::size_t* reply_size = nullptr);
