// A stand-in for the kernel behind the audit channel: receives are answered
// from a queue of canned datagrams (MSG_PEEK leaves them queued), sends are
// recorded. Installed by kernel_swap for the lifetime of one test.
#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct canned_datagram {
    std::vector<unsigned char> bytes;
    std::uint32_t sender_port = 0;               // 0: the kernel
    socklen_t address_length = sizeof(sockaddr_nl);
    int error = 0;  // non-zero: the receive fails with this errno instead
};

struct fake_kernel_state {
    std::deque<canned_datagram> queue;
    std::vector<int> receive_flags;                // one entry per recvfrom call
    std::vector<unsigned> batch_sizes;             // per recvmmsg call: datagrams delivered
    std::vector<std::vector<unsigned char>> sent;  // one entry per sendto call
    std::deque<int> send_errors;                   // errno of the next sends that fail
    bool short_send = false;                       // a send that transmits one byte less
    std::deque<int> poll_errors;                   // errno of the next polls that fail
    int polls = 0;
    int receive_fd = -1;  // if set, each receive that takes a datagram reads one byte here
    void (*after_take)() = nullptr;  // called after a datagram is taken off the queue
};

extern fake_kernel_state fake;

// Swaps the fake calls in and resets the fake; puts the real calls back on exit.
struct kernel_swap {
    kernel_swap();
    ~kernel_swap();
    kernel_swap(const kernel_swap&) = delete;
    kernel_swap& operator=(const kernel_swap&) = delete;
};

// Lets the channel take several datagrams per call (recvmmsg); without it,
// batches are received one recvfrom at a time. A failure queued behind
// delivered datagrams is kept for the next call, as the kernel does.
void use_batched_receives();

// An audit record as the kernel sends it: its length field holds the length
// of the text only (a long-standing quirk of the audit subsystem), unless
// `length_field` says otherwise.
canned_datagram audit_record(int type, std::string_view text, long length_field = -1);

// An acknowledgement: NLMSG_ERROR with the given error code (0 or negative).
canned_datagram acknowledgement(int code, std::uint32_t sequence = 1);

// A datagram of exactly these bytes: a header of the given fields followed by
// `data_size` zero bytes.
canned_datagram raw_datagram(std::uint32_t length_field, std::uint16_t type,
                             std::size_t data_size);
