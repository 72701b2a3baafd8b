// A stand-in for the kernel behind the audit channel: a channel whose `calls`
// is fake_kernel_calls has its receives answered from a queue of canned
// datagrams (MSG_PEEK leaves them queued) and its sends recorded. The state
// is one per test: a fake_kernel_scope resets it on entry and on exit.
#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "audit/kernel_calls.h"
#include "audit/netlink_channel.h"

struct canned_datagram {
    std::vector<unsigned char> bytes;
    std::uint32_t sender_port = 0;  // 0: the kernel
    socklen_t address_length = sizeof(sockaddr_nl);
    int error = 0;  // non-zero: the receive fails with this errno instead
    // An acknowledgement that answers whichever request was sent last: its
    // sequence numbers are those of the last sent message when it is received.
    bool answers_last_request = false;
};

struct socket_call {
    int domain;
    int type;
    int protocol;
};

struct fake_kernel_state {
    std::deque<canned_datagram> queue;
    std::vector<socket_call> sockets;              // one entry per socket call
    int socket_error = 0;                          // non-zero: socket() fails with this errno
    std::vector<int> receive_flags;                // one entry per recvfrom call
    std::vector<unsigned> batch_sizes;             // per recvmmsg call: datagrams delivered
    std::vector<int> batch_flags;                  // per recvmmsg call: its flags
    std::vector<std::vector<unsigned char>> sent;  // one entry per sendto call
    std::deque<int> send_errors;                   // errno of the next sends that fail
    bool short_send = false;                       // a send that transmits one byte less
    std::deque<int> poll_errors;                   // errno of the next polls that fail
    int polls = 0;
    int receive_fd = -1;  // if set, each receive that takes a datagram reads one byte here
    void (*after_take)() = nullptr;  // called after a datagram is taken off the queue
};

// The state behind fake_kernel_calls, for the test that is running.
extern fake_kernel_state fake;

// The calls a test puts into audit_channel::calls. Its socket() gives a
// descriptor of /dev/null (closing it is harmless), unless socket_error says
// otherwise; poll() reports input whenever the queue is not empty; recvmmsg()
// keeps a failure queued behind delivered datagrams for the next call, as
// the kernel does.
extern const kernel_calls fake_kernel_calls;

// Resets the fake state on entry and on exit: one per test.
struct fake_kernel_scope {
    fake_kernel_scope();
    ~fake_kernel_scope();
    fake_kernel_scope(const fake_kernel_scope&) = delete;
    fake_kernel_scope& operator=(const fake_kernel_scope&) = delete;
};

// A channel talking to the fake kernel, opened through its socket().
audit_channel fake_channel();

// An audit record as the kernel sends it: its length field holds the length
// of the text only (a long-standing quirk of the audit subsystem), unless
// `length_field` says otherwise.
canned_datagram record_datagram(int type, std::string_view text, long length_field = -1);

// An acknowledgement, NLMSG_ERROR with the given error code (0 or negative),
// of the request sent last before it is received.
canned_datagram acknowledgement(int code);

// The same for the request with `sequence`, whichever was sent last.
canned_datagram acknowledgement(int code, std::uint32_t sequence);

// A receive that fails with `error` instead of delivering a datagram.
canned_datagram failed_receive(int error);

// A datagram of exactly these bytes: a header of the given fields followed by
// `data_size` zero bytes.
canned_datagram raw_datagram(std::uint32_t length_field, std::uint16_t type,
                             std::size_t data_size);

// The header of the message sent by the `i`th send.
nlmsghdr sent_header(std::size_t i);
