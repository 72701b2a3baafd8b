// The audit socket as a source of the event loop: each wake-up takes the
// waiting messages in one batch and hands each record on, the removed-rule
// notices to the rule keeper and everything else to the write analysis.
#pragma once

#include "analysis/write_analysis.h"
#include "audit/netlink_channel.h"
#include "audit/record_intake.h"
#include "common/event_scheduler.h"
#include "daemon/audit_health.h"
#include "daemon/termination.h"
#include "daemon/watch_rules.h"

struct audit_source {
    audit_channel* channel = nullptr;
    write_analysis* analysis = nullptr;
    rule_keeper* rules = nullptr;
    audit_health* health = nullptr;
    termination* stop = nullptr;
    audit_reply_batch batch;
    event_source source;
    int failure = 0;  // the errno value of a receive that ended the loop
};

// The parts a batch's records go to, and the stop a failed receive asks for.
struct audit_source_partners {
    write_analysis& analysis;
    rule_keeper& rules;
    audit_health& health;
    termination& stop;
};

// Makes the receive buffers resident and registers the channel's socket with
// `scheduler`. 0, or the negative errno value of the registration.
int audit_source_init(audit_source& records, audit_channel& channel,
                      const audit_source_partners& partners, event_scheduler& scheduler);

// The loop has ended: nothing more is read. Lets go of the partners; the
// registration ends when the channel's socket is closed.
void audit_source_finish(audit_source& records);

// The socket's handler (the argument is the audit_source): receives one
// batch and handles its records in the order of arrival. The first receive
// failure is reported as fatal() reports it ("audit_get_reply: REASON"),
// kept in `failure`, and ends the loop through request_termination(), so
// that the stop gives auditing back; the records of the batch are still
// handled. ENOBUFS (the kernel dropped records while the socket buffer was
// full) is not a failure: it is warned about on standard error and has the
// lost count read. Malformed and oversized messages are dropped. Records that tell of auditing switched off
// go to the health watch as well.
void read_audit_records(void* records);
