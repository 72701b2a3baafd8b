// A stand-in for the kernel behind the audit channel: a channel whose `calls`
// is fake_kernel_calls has its receives answered from a queue of canned
// datagrams (MSG_PEEK leaves them queued) and its sends recorded. The state
// is one per test: a fake_kernel_scope resets it on entry and on exit.
#pragma once

#include <linux/audit.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstddef>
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

// A kernel as its audit status shows it: struct audit_status has grown at its
// end, and each kernel answers AUDIT_GET with all of its own (its
// audit_receive_msg() sends sizeof its struct, mask 0).
struct kernel_release {
    const char* name;
    std::size_t status_size;       // bytes of its audit_status
    std::uint32_t feature_bitmap;  // what it puts in the field after backlog, if it has one
};

// The kernels a status reply can come from, from before the version field to
// a later one than these headers know.
//   before_3_14: 32 bytes, mask to backlog.
//   version_only: 36, the version field (1, AUDIT_VERSION_BACKLOG_LIMIT)
//     without the wait time.
//   3_14_to_4_2: 40, backlog_wait_time; the field after backlog still a
//     version number, AUDIT_VERSION_LATEST of then: 2.
//   4_19, 5_4, 5_9: 40, feature_bitmap AUDIT_FEATURE_BITMAP_ALL (0x7f, every
//     bit these headers name, the last of them FILTER_FS).
//   5_10, 6_1: 44, backlog_wait_time_actual.
//   later: 48, a field these headers do not know, and a bit more.
extern const kernel_release KERNEL_RELEASES[];
extern const std::size_t KERNEL_RELEASE_COUNT;

// The release of that name in KERNEL_RELEASES (a test's table names them).
const kernel_release& kernel_named(std::string_view name);

// The status such a kernel holds after boot without audit=1 (auditing off, no
// receiver, printk on failure, its default backlog limit of 64 and wait time
// of 60 s in jiffies at HZ 250, as CONFIG_HZ_250), with `lost` records lost;
// zero in every field the kernel lacks.
audit_status boot_status(const kernel_release& kernel, std::uint32_t lost = 0);

// A kernel's AUDIT_GET answer to the query of `sequence`: the first `size`
// bytes of `status`, zeros after them where `size` is larger than the
// structure (a later kernel's fields), its length field counting exactly
// these bytes.
canned_datagram status_reply(const audit_status& status, std::size_t size, std::uint32_t sequence);

// The same from `kernel`, of its size.
canned_datagram status_reply(const kernel_release& kernel, const audit_status& status,
                             std::uint32_t sequence);
