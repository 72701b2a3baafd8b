// The netlink channel to the kernel's audit subsystem: opening it, sending one
// request and waiting for its acknowledgement, receiving one message.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>

// The largest audit message's data, and a receive buffer for it: header, data,
// and padding to a four-byte boundary.
constexpr std::size_t AUDIT_DATA_MAX = 8970;
constexpr std::size_t AUDIT_MESSAGE_BUFFER =
    (NLMSG_HDRLEN + AUDIT_DATA_MAX + 3) & ~std::size_t{3};
static_assert(AUDIT_MESSAGE_BUFFER == 8988);

struct audit_reply_record {
    int type = 0;                // nlmsg_type of the message
    std::uint32_t len = 0;       // nlmsg_len, as received
    std::size_t received = 0;    // bytes the receive delivered
    nlmsghdr* header = nullptr;  // at the start of `message`
    alignas(nlmsghdr) unsigned char message[AUDIT_MESSAGE_BUFFER];
    unsigned char* payload = nullptr;  // data after the header, for known types
};

// Sequence number of the last request sent; wraps to 1, never negative.
extern std::int32_t request_sequence;

// A blocking, unbound NETLINK_AUDIT socket; the kernel assigns the port.
// Returns the descriptor, or -1 with errno set.
int audit_link_open();

// Sends one request of `type` with `size` payload bytes and waits (up to about
// 40 s) for the kernel's acknowledgement. Returns the request's sequence
// number when the kernel acknowledged without error, or when the first message
// waiting is not an acknowledgement (it stays queued for the event loop); 0 when
// the send was short; otherwise a negative errno value. A kernel refusal sets
// errno to the kernel's reason; so does a bad descriptor (EBADF) or a payload
// above 8952 bytes (EINVAL, nothing sent, sequence number not advanced).
int audit_request(int fd, int type, const void* payload, std::size_t size);

// Receives one datagram into `reply` with the given recv flags. Returns the
// bytes received; 0 when the message is malformed (shorter than its header, or
// with a length field outside what arrived): nothing usable, no payload view;
// -EBADF for a negative descriptor; -EPROTO for a sender address of the wrong
// size; -EINVAL for a sender other than the kernel (the datagram is not
// interpreted); otherwise the negated errno of the receive (-EAGAIN when a
// non-blocking receive finds nothing). EINTR is retried.
int audit_get_reply(int fd, audit_reply_record& reply, int flags);

// The messages taken at one wake-up of the event loop: enough that a burst of
// records costs one wait and one receive call, few enough that timers and
// signals are seen soon after.
constexpr int AUDIT_BATCH_MAX = 16;

struct audit_reply_batch {
    audit_reply_record replies[AUDIT_BATCH_MAX];
    int results[AUDIT_BATCH_MAX] = {};  // for each, what audit_get_reply() returns
    int count = 0;
};

// Receives the first waiting message as a blocking audit_get_reply() does, then
// those already queued behind it, up to AUDIT_BATCH_MAX, without waiting. Each
// entry is judged as audit_get_reply() judges a single message, and a failed
// receive is an entry too, in its place. At least one entry.
void audit_get_replies(int fd, audit_reply_batch& batch);
