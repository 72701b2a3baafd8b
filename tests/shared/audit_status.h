// The kernel's audit status as an independent client sees it, over a netlink
// socket of its own (not the daemon's code): for the tests, which check what
// the daemon left, and the benchmarks, which restore what they found. Hold
// the audit lock (audit_lock.h) around anything that changes it.
#pragma once

#include <linux/audit.h>

namespace quillward_test {

// AUDIT_GET: a kernel's status of any size from 32 bytes, zero after what it
// sent. Returns 0 and fills `status`, or a negative errno value.
int query_audit_status(audit_status& status);

// AUDIT_SET of the fields `wanted.mask` names, acknowledged. 0, or a
// negative errno value (the kernel's refusal among them).
int set_audit_status(const audit_status& wanted);

// AUDIT_SET enabled 0, pid 0: auditing off, no receiver. 0 or negative errno.
// The kernel refuses (-EACCES) while another live process is the receiver.
int reset_audit_status();

}  // namespace quillward_test
