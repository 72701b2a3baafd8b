// The requests with which the daemon takes over kernel auditing and gives it
// back. Each returns what audit_request() returns: a positive sequence number
// when the kernel accepted, a negative errno value when it (or the channel)
// refused. None ends the process: the caller decides what is fatal.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "audit/netlink_channel.h"

// An exit rule for every watched call that opens, creates or truncates a file
// for writing anywhere below `directory` (a resolved path). A rule the kernel
// already holds is refused with -EEXIST; a path too long for one message with
// -EINVAL, before anything is sent.
int add_watch_rule(audit_channel& channel, std::string_view directory);

// The same rule, removed; -ENOENT when the kernel holds none such.
int delete_watch_rule(audit_channel& channel, std::string_view directory);

// Switches auditing on, lifts the rate limit and makes `pid` the receiver.
// -EEXIST when another live process is the receiver.
int enable_auditing(audit_channel& channel, pid_t pid);

// Switches auditing off and clears the receiver.
int disable_auditing(audit_channel& channel);
