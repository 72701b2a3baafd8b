// The three requests with which the daemon takes over kernel auditing and gives
// it back. Each returns what audit_request() returns: negative with errno set
// when the kernel (or the channel) refused.
#pragma once

#include <sys/types.h>

#include <string_view>

// An exit rule for every watched call that opens, creates or truncates a file
// for writing anywhere below `directory` (a resolved path). A rule the kernel
// already holds is refused with EEXIST.
int add_watch_rule(int audit_fd, std::string_view directory);

// The same rule, removed; for tests and tools that clean up after themselves.
int delete_watch_rule(int audit_fd, std::string_view directory);

// Switches auditing on, lifts the rate limit and makes `pid` the receiver.
int enable_auditing(int audit_fd, pid_t pid);

// Switches auditing off and clears the receiver. A refusal ends the process
// through fatal("AUDIT_SET").
void disable_auditing(int audit_fd);
