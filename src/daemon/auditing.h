// Taking kernel auditing over at start-up and giving it back at the stop:
// what the daemon asks of the kernel's audit status, and what it does when
// the kernel refuses.
#pragma once

#include <sys/types.h>

#include "audit/netlink_channel.h"

// Switches auditing on with `pid` as the receiver. A refusal (another live
// receiver: EEXIST) ends the process through fatal("AUDIT_SET").
void take_over_auditing(audit_channel& channel, pid_t pid);

// Switches auditing off and clears the receiver. A refusal ends the process
// through fatal("AUDIT_SET").
void give_back_auditing(audit_channel& channel);
