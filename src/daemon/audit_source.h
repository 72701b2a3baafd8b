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

// The most messages read at the stop: more than a full socket holds (a
// queued record takes over 2 KiB of its receive buffer, and the largest
// buffer the daemon asks for, beside another audit daemon, 2 MiB as the
// kernel counts it), and a bound beside another daemon, whose records keep
// coming after the daemon's own have ended.
constexpr int AUDIT_DRAIN_MAX = 4096;

// The stop, once auditing is given back (no record of the daemon's rules can
// be sent after that): reads what is still queued on the socket, without
// waiting, until it is empty or AUDIT_DRAIN_MAX messages were taken, and
// hands the records to the write analysis as the loop's handler does; then
// lets go of the partners (the registration ends when the channel's socket
// is closed). The health watch and the rule keeper are not told: at the stop
// nothing is switched on or installed again, and the record of auditing
// switched off is the stop's own. An overrun is warned about as in the loop
// (the health watch's last look at the lost count comes after); any other
// failed receive ends the reading with a warning ("audit_get_reply: REASON").
// Nothing is read when the source was never set up, or when a receive failed
// in the loop (said then, and ending it). Returns the records handed on.
int audit_source_finish(audit_source& records);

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
