// The kernel's audit status as the benchmark restores it: each run starts
// from the state it found (read with the tests' query, audit_status.h) and
// gives it back, whatever happened.
#pragma once

#include <linux/audit.h>

#include <string_view>

#include "audit_status.h"

// Auditing off, no receiver, and the rate and backlog settings of `found`.
bool restore_audit_status(const audit_status& found);

// Only the backlog limit and wait time, leaving auditing and the receiver as
// they are.
bool set_audit_backlog(unsigned limit, unsigned wait_time);

// Removes the daemon's (and the floor's) watch rule for `directory`; a rule
// that is not there is no error.
bool remove_watch_rule(std::string_view directory);

// The exclusive machine-wide lock on the kernel's audit state (the tests'
// audit_lock); held until the process ends. Returns false when it cannot be
// taken, or when a signal (the callers' stop signals) interrupts the wait.
bool take_audit_lock();
