// The daemon's one loop: audit messages and creation-check timers, one batch of
// up to ten ready sources at a time.
#pragma once

// The epoll data of the audit socket; never the address of a pending check.
extern void* const audit_tag;

// Registers the audit socket, announces readiness to the service manager and
// handles events until a termination signal is noticed or the registration or
// the wait fails (warned on standard error as "epoll_ctl" or "epoll_wait").
void run_event_loop();
