// Taking audit records off the socket: the messages of one wake-up received
// in one call, each judged as a single receive would judge it, and the text
// of each record cut to what really arrived.
#pragma once

#include <sys/socket.h>

#include <string_view>

#include "audit/netlink_channel.h"

// The messages taken at one wake-up of the event loop: enough that a burst of
// records costs one wait and one receive call, few enough that timers and
// signals are seen soon after.
constexpr int AUDIT_BATCH_MAX = 16;

struct audit_reply_batch {
    audit_reply_record replies[AUDIT_BATCH_MAX];
    int results[AUDIT_BATCH_MAX] = {};  // for each, what audit_get_reply() returns
    int count = 0;
    bool multicast = false;  // from a multicast channel: each length field counts the header
    // The receive call's own bookkeeping, set up at the first receive.
    mmsghdr messages[AUDIT_BATCH_MAX] = {};
    iovec buffers[AUDIT_BATCH_MAX];
    sockaddr_nl senders[AUDIT_BATCH_MAX];
};

// Makes the receive buffers resident, so that they belong to the start-up
// footprint instead of growing it during the first burst.
void batch_prepare(audit_reply_batch& batch);

// How audit_get_replies() takes the first message.
enum class batch_wait {
    for_one,  // waits for it, as a blocking receive does
    none,     // only what is queued already: -EAGAIN when the socket is empty
};

// Receives the first waiting message as a blocking audit_get_reply() does (or,
// with batch_wait::none, only if one is queued), then those already queued
// behind it, up to AUDIT_BATCH_MAX, without waiting, in one recvmmsg call.
// Each entry is judged as audit_get_reply() judges a single message; a failed
// receive is an entry too (at least one entry, always). A failure after the
// first message is kept by the kernel for the next call.
void audit_get_replies(audit_channel& channel, audit_reply_batch& batch,
                       batch_wait wait = batch_wait::for_one);

struct audit_record {
    int type = 0;           // the audit message type
    std::string_view text;  // the record text, zero-terminated in the buffer
};

// Entry `index` of the batch as a record. Returns 1 with `record` filled; 0
// when the message is dropped: malformed, or a length field saying
// AUDIT_DATA_MAX bytes of text or more (no record is that long; the length
// field counts the header too when the batch came from a multicast channel); the negative errno value
// of a failed receive (-ENOBUFS: the kernel dropped records for a full
// socket, and the stream goes on). The text ends where the bytes that arrived
// end, whatever the length field says.
int batch_record(audit_reply_batch& batch, int index, audit_record& record);
