/*
 * Stands in for the kernel end of an audit netlink socket. A test queues datagrams in the global
 * `fake`, and code calling through a channel's `calls` table takes them from the front, while what
 * it sends is recorded in `fake.sent`. Nothing here waits: an empty queue is reported as EAGAIN.
 * The builders in the second half make the datagrams, and fake_kernel_scope clears the shared
 * state at both ends of a test, so it has to be constructed before anything is queued or recorded.
 */
#include "fake_kernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

fake_kernel_state fake;

namespace {

int fake_socket(int domain, int type, int protocol)
{
    fake.sockets.push_back({domain, type, protocol});
    if (fake.socket_error != 0) {
        errno = fake.socket_error;
        return -1;
    }
    // A real descriptor, so that the channel holds one it can close like any other; the datagrams
    // never pass through it.
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

ssize_t fake_sendto(int, const void* buf, size_t len, int, const sockaddr*, socklen_t)
{
    const auto* bytes = static_cast<const unsigned char*>(buf);
    // Recorded before the error check: a send that fails still counts in `fake.sent`, and a short
    // one is kept whole, which matters when indexing sent_header.
    fake.sent.emplace_back(bytes, bytes + len);
    if (!fake.send_errors.empty()) {
        errno = fake.send_errors.front();
        fake.send_errors.pop_front();
        return -1;
    }
    return static_cast<ssize_t>(fake.short_send ? len - 1 : len);
}

// An acknowledgement of the last sent request carries that request's
// sequence number, and a copy of its header after the error code.
void answer_last_request(unsigned char* buf, std::size_t delivered)
{
    // With no request to answer, the reply keeps the sequence number it was queued with.
    if (fake.sent.empty() || fake.sent.back().size() < sizeof(nlmsghdr))
        return;
    nlmsghdr request;
    std::memcpy(&request, fake.sent.back().data(), sizeof request);
    // Each patch is made only if the bytes delivered hold all of it, so a small receive buffer is
    // not overrun. The sequence number ends at byte 12, the header copy at byte 36 (16 of header,
    // 20 of nlmsgerr).
    if (delivered >= offsetof(nlmsghdr, nlmsg_seq) + sizeof request.nlmsg_seq)
        std::memcpy(buf + offsetof(nlmsghdr, nlmsg_seq), &request.nlmsg_seq,
                    sizeof request.nlmsg_seq);
    if (delivered >= NLMSG_HDRLEN + sizeof(nlmsgerr))
        std::memcpy(buf + NLMSG_HDRLEN + offsetof(nlmsgerr, msg), &request, sizeof request);
}

// Copies one datagram out as recvfrom and recvmmsg do.
ssize_t deliver(const canned_datagram& datagram, void* buf, size_t len, sockaddr* from,
                socklen_t* from_len)
{
    std::size_t n = std::min(len, datagram.bytes.size());
    std::memcpy(buf, datagram.bytes.data(), n);
    if (datagram.answers_last_request)
        answer_last_request(static_cast<unsigned char*>(buf), n);
    sockaddr_nl sender{};
    sender.nl_family = AF_NETLINK;
    sender.nl_pid = datagram.sender_port;
    // The copy is bounded by the caller's address space, but the length then reported is the
    // datagram's own, so a test can present an address of the wrong size.
    std::memcpy(from, &sender, std::min<std::size_t>(*from_len, sizeof sender));
    *from_len = datagram.address_length;
    return static_cast<ssize_t>(n);
}

// Takes the front datagram off the queue, with the pipe byte that stands for it.
canned_datagram take_front()
{
    canned_datagram datagram = fake.queue.front();
    fake.queue.pop_front();
    if (fake.receive_fd >= 0) {
        char byte;
        if (read(fake.receive_fd, &byte, 1) != 1)
            datagram.error = EIO;
    }
    // Runs once the datagram is off the queue and copied, so the hook may queue more without
    // disturbing the one being delivered.
    if (fake.after_take != nullptr)
        fake.after_take();
    return datagram;
}

int fake_recvmmsg(int, mmsghdr* messages, unsigned int count, int flags, timespec*)
{
    fake.batch_flags.push_back(flags);
    unsigned int n = 0;
    while (n < count && !fake.queue.empty()) {
        // A batch stops short of a failure so that what is already filled in is not lost: two
        // records and then an error give 2, then -1.
        if (fake.queue.front().error != 0 && n > 0)
            break;  // reported by the next call
        canned_datagram datagram = take_front();
        if (datagram.error != 0) {
            fake.batch_sizes.push_back(0);
            errno = datagram.error;
            return -1;
        }
        msghdr& header = messages[n].msg_hdr;
        messages[n].msg_len = static_cast<unsigned int>(
            deliver(datagram, header.msg_iov[0].iov_base, header.msg_iov[0].iov_len,
                    static_cast<sockaddr*>(header.msg_name), &header.msg_namelen));
        ++n;
    }
    fake.batch_sizes.push_back(n);
    if (n == 0) {
        errno = EAGAIN;
        return -1;
    }
    return static_cast<int>(n);
}

ssize_t fake_recvfrom(int, void* buf, size_t len, int flags, sockaddr* from, socklen_t* from_len)
{
    fake.receive_flags.push_back(flags);
    if (fake.queue.empty()) {
        errno = EAGAIN;
        return -1;
    }
    // A peek leaves the datagram and its pipe byte in place for the real read. A queued failure is
    // taken even by a peek, or it would come back at every call.
    if ((flags & MSG_PEEK) == 0 || fake.queue.front().error != 0) {
        canned_datagram datagram = take_front();
        if (datagram.error != 0) {
            errno = datagram.error;
            return -1;
        }
        return deliver(datagram, buf, len, from, from_len);
    }
    return deliver(fake.queue.front(), buf, len, from, from_len);
}

// Readiness is the queue's alone: the timeout is not waited out and `revents` is not written, so
// only the return value tells.
int fake_poll(pollfd*, nfds_t, int)
{
    ++fake.polls;
    if (!fake.poll_errors.empty()) {
        errno = fake.poll_errors.front();
        fake.poll_errors.pop_front();
        return -1;
    }
    return fake.queue.empty() ? 0 : 1;
}

}  // namespace

// Positional: the order must follow the members of kernel_calls.
const kernel_calls fake_kernel_calls = {fake_socket, fake_sendto, fake_recvfrom, fake_poll,
                                        fake_recvmmsg};

fake_kernel_scope::fake_kernel_scope()
{
    fake = fake_kernel_state{};
}

fake_kernel_scope::~fake_kernel_scope()
{
    fake = fake_kernel_state{};
}

audit_channel fake_channel()
{
    audit_channel channel;
    // Set before the open, so that the open can already go through the fake calls.
    channel.calls = &fake_kernel_calls;
    audit_channel_open(channel);
    return channel;
}

// The length field is independent of the real size, so a header can disagree with the bytes that
// follow it. The data starts as zeros.
canned_datagram raw_datagram(std::uint32_t length_field, std::uint16_t type, std::size_t data_size)
{
    canned_datagram datagram;
    datagram.bytes.assign(NLMSG_HDRLEN + data_size, 0);
    nlmsghdr header{};
    header.nlmsg_len = length_field;
    header.nlmsg_type = type;
    std::memcpy(datagram.bytes.data(), &header, sizeof header);
    return datagram;
}

canned_datagram record_datagram(int type, std::string_view text, long length_field)
{
    // A negative length_field stands for the text's size without the header: "abc" gives 3 in a
    // datagram of 19 bytes. Acknowledgements and status replies count the header in.
    std::uint32_t length = length_field < 0 ? static_cast<std::uint32_t>(text.size())
                                            : static_cast<std::uint32_t>(length_field);
    canned_datagram datagram = raw_datagram(length, static_cast<std::uint16_t>(type), text.size());
    if (!text.empty())
        std::memcpy(datagram.bytes.data() + NLMSG_HDRLEN, text.data(), text.size());
    return datagram;
}

// `code` is 0 or a negative errno. The sequence goes both into the reply's own header and into the
// request header it quotes.
canned_datagram acknowledgement(int code, std::uint32_t sequence)
{
    nlmsgerr error{};
    error.error = code;
    error.msg.nlmsg_seq = sequence;
    canned_datagram datagram = raw_datagram(static_cast<std::uint32_t>(NLMSG_HDRLEN + sizeof error),
                                            NLMSG_ERROR, sizeof error);
    nlmsghdr header;
    std::memcpy(&header, datagram.bytes.data(), sizeof header);
    header.nlmsg_seq = sequence;
    std::memcpy(datagram.bytes.data(), &header, sizeof header);
    std::memcpy(datagram.bytes.data() + NLMSG_HDRLEN, &error, sizeof error);
    return datagram;
}

canned_datagram acknowledgement(int code)
{
    canned_datagram datagram = acknowledgement(code, 0);
    // The 0 is replaced at delivery, so an acknowledgement can be queued before the request it
    // answers has been sent.
    datagram.answers_last_request = true;
    return datagram;
}

canned_datagram failed_receive(int error)
{
    canned_datagram datagram;
    datagram.error = error;
    return datagram;
}

nlmsghdr sent_header(std::size_t i)
{
    nlmsghdr header{};
    const std::vector<unsigned char>& message = fake.sent.at(i);
    std::memcpy(&header, message.data(), std::min(sizeof header, message.size()));
    return header;
}

// Each row gives the size of the release's status reply, then its feature bitmap. The size decides
// how many leading fields of audit_status arrive: 32 ends before the bitmap, 36 before
// backlog_wait_time.
const kernel_release KERNEL_RELEASES[] = {
    {"before_3_14", 32, 0},
    {"version_only", 36, AUDIT_VERSION_BACKLOG_LIMIT},
    {"3_14_to_4_2", 40, 2},
    {"4_19", 40, 0x7f},
    {"5_4", 40, 0x7f},
    {"5_9", 40, 0x7f},
    {"5_10", 44, 0x7f},
    {"6_1", 44, 0x7f},
    {"later", 48, 0xff},
};
const std::size_t KERNEL_RELEASE_COUNT = std::size(KERNEL_RELEASES);

const kernel_release& kernel_named(std::string_view name)
{
    for (const kernel_release& kernel : KERNEL_RELEASES)
        if (name == kernel.name)
            return kernel;
    std::abort();  // a test's table names a release that is not there
}

audit_status boot_status(const kernel_release& kernel, std::uint32_t lost)
{
    audit_status full{};
    full.failure = 1;  // AUDIT_FAIL_PRINTK
    full.backlog_limit = 64;
    full.lost = lost;
    full.feature_bitmap = kernel.feature_bitmap;
    full.backlog_wait_time = 60 * 250;
    audit_status status{};
    // Only the part the release knows is copied, the rest stays 0: for "version_only" the bitmap
    // survives but backlog_wait_time reads 0. The minimum covers "later", whose 48 bytes may
    // exceed the struct.
    std::memcpy(&status, &full, std::min(kernel.status_size, sizeof status));
    return status;
}

canned_datagram status_reply(const audit_status& status, std::size_t size, std::uint32_t sequence)
{
    canned_datagram datagram =
        raw_datagram(static_cast<std::uint32_t>(NLMSG_HDRLEN + size), AUDIT_GET, size);
    // A size below the struct cuts the last fields off; one above it leaves zeros after them, like
    // fields these headers do not know.
    std::memcpy(datagram.bytes.data() + NLMSG_HDRLEN, &status, std::min(size, sizeof status));
    nlmsghdr header;
    std::memcpy(&header, datagram.bytes.data(), sizeof header);
    header.nlmsg_seq = sequence;
    std::memcpy(datagram.bytes.data(), &header, sizeof header);
    return datagram;
}

canned_datagram status_reply(const kernel_release& kernel, const audit_status& status,
                             std::uint32_t sequence)
{
    return status_reply(status, kernel.status_size, sequence);
}
