// The netlink channel to the kernel's audit subsystem: opening it, sending one
// request and waiting for its acknowledgement, receiving one message. Every
// function returns a negative errno value on failure and never relies on
// errno being set: the caller decides what is fatal.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>

#include "audit/kernel_calls.h"
#include "common/unique_fd.h"

// The largest audit message's data, and a receive buffer for it: header, data,
// and padding to a four-byte boundary.
constexpr std::size_t AUDIT_DATA_MAX = 8970;
constexpr std::size_t AUDIT_MESSAGE_BUFFER = (NLMSG_HDRLEN + AUDIT_DATA_MAX + 3) & ~std::size_t{3};
static_assert(AUDIT_MESSAGE_BUFFER == 8988);

// One NETLINK_AUDIT socket and what goes with it.
struct audit_channel {
    unique_fd fd;
    const kernel_calls* calls = &real_kernel_calls;  // a test's canned kernel instead
    std::int32_t sequence = 0;  // of the last request sent; wraps to 1, never negative
    // Bound to the kernel's multicast copy of the records (AUDIT_NLGRP_READLOG),
    // whose messages' nlmsg_len counts the header as netlink's rule says; the
    // receiver's stream counts only the text.
    bool multicast = false;
};

struct audit_reply_record {
    int type = 0;                // nlmsg_type of the message
    std::uint32_t len = 0;       // nlmsg_len, as received
    std::size_t received = 0;    // bytes the receive delivered
    nlmsghdr* header = nullptr;  // at the start of `message`
    alignas(nlmsghdr) unsigned char message[AUDIT_MESSAGE_BUFFER];
    unsigned char* payload = nullptr;  // data after the header, for known types
};

// Opens a blocking, unbound, close-on-exec NETLINK_AUDIT socket into
// `channel` (the kernel assigns the port). 0, or the negated errno of socket().
int audit_channel_open(audit_channel& channel);

// Opens a channel as audit_channel_open() does, its socket bound to the
// multicast group of the records (needs CAP_AUDIT_READ: -EPERM without it).
int audit_channel_open_multicast(audit_channel& channel);

// Asks for a receive buffer of `bytes` on the channel's socket: beyond the
// system's limit (net.core.rmem_max) where the process may (SO_RCVBUFFORCE,
// CAP_NET_ADMIN), else up to that limit (SO_RCVBUF). Returns the size the
// socket then has, as the kernel counts it (twice what was granted, for its
// bookkeeping), or a negative errno value (-EBADF for a closed channel).
int audit_channel_set_receive_buffer(audit_channel& channel, int bytes);

// Sends one request of `type` with `size` payload bytes and waits (up to about
// 40 s) for the kernel's acknowledgement of this request's sequence number.
// Returns that sequence number when the kernel acknowledged without error; 0
// when the send was short. Otherwise a negative errno value: the kernel's
// refusal (-EEXIST, -EPERM ...); -EBADF for a closed channel; -EINVAL for a
// payload above 8952 bytes (nothing sent, sequence number not advanced) or a
// malformed answer; -EBADMSG for an acknowledgement too short to hold its
// error code; a failed send or receive's negated errno; -EAGAIN when no
// acknowledgement came. Every message queued ahead of the acknowledgement is
// taken off the queue and passed over: acknowledgements and answers that came
// too late for earlier requests, and audit records. So this is for a channel
// that receives no records (a status channel, or a socket before it claimed
// the receiver): on the receiver's socket the records ahead of the
// acknowledgement would be lost.
int audit_request(audit_channel& channel, int type, const void* payload, std::size_t size);

// audit_request() for the request that makes this channel's socket the
// receiver (AUDIT_SET with a pid), the one request the receiver's socket
// itself must send. The kernel sends records only to the receiver's socket,
// and only once it took the claim: a record found ahead of the
// acknowledgement ends the wait with the sequence number, and it, the
// records after it and the acknowledgement behind them stay queued for the
// record reader (which passes over the acknowledgement). Anything else as
// audit_request().
int audit_claim_request(audit_channel& channel, int type, const void* payload, std::size_t size);

// Sends one request of `type` without asking for an acknowledgement and waits
// (up to about 40 s) for the kernel's answer of type `reply_type` to this
// request's sequence number. Its data, up to `size` bytes, is copied to
// `answer` and the rest of `size` zero-filled: a kernel's structure grows
// at its end, so an older kernel answers with less and a newer one with
// more. On success `answered` is set to the data bytes the answer held
// (more than `size` from a newer kernel), by its length field; an answer of
// fewer than `least` bytes is -EBADMSG. Messages of other sequence numbers
// are taken off the queue and passed over, so this is for a channel that
// receives nothing but answers: a status channel, never the receiver's,
// whose records would be lost.
// Returns the sequence number; a refusal's negative errno value (the kernel
// sends an error whatever the flags); otherwise as audit_request(), and
// -ETIMEDOUT when no answer came.
int audit_query(audit_channel& channel, int type, int reply_type, void* answer, std::size_t size,
                std::size_t least, std::size_t& answered);

// Receives one datagram into `reply` with the given recv flags. Returns the
// bytes received; 0 when the message is malformed (shorter than its header, or
// with a length field outside what arrived): nothing usable, no payload view;
// -EBADF for a closed channel; -EPROTO for a sender address of the wrong
// size; -EINVAL for a sender other than the kernel (the datagram is not
// interpreted); otherwise the negated errno of the receive (-EAGAIN when a
// non-blocking receive finds nothing). EINTR is retried.
int audit_get_reply(audit_channel& channel, audit_reply_record& reply, int flags);

// Judges one datagram already received into `reply` as audit_get_reply()
// does: the same results, for receives made elsewhere (a batch).
int audit_take_reply(audit_reply_record& reply, std::size_t received, const sockaddr_nl& sender,
                     socklen_t sender_len);
