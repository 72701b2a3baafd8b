#include "audit/netlink_channel.h"

#include <linux/audit.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "audit/kernel_calls.h"

std::int32_t request_sequence = 0;

namespace {

constexpr int ACK_POLL_RETRIES = 80;
constexpr int ACK_POLL_TIMEOUT_MS = 500;

// Message types whose data area the record exposes as payload.
bool has_payload(int type)
{
    switch (type) {
    case NLMSG_ERROR:
    case AUDIT_GET:
    case AUDIT_USER:
    case AUDIT_LOGIN:
    case AUDIT_LIST_RULES:
    case AUDIT_KERNEL:
        return true;
    default:
        return (type >= AUDIT_FIRST_USER_MSG && type <= AUDIT_LAST_USER_MSG) ||
               (type >= AUDIT_SYSCALL && type <= 1899) ||  // kernel records, through integrity

               (type >= AUDIT_FIRST_USER_MSG2 && type <= AUDIT_LAST_USER_MSG2);
    }
}

}  // namespace

int audit_link_open()
{
    return kernel.socket(AF_NETLINK, SOCK_RAW, NETLINK_AUDIT);
}

namespace {

// Judges one received datagram and fills the reply's views of it.
int take_reply(audit_reply_record& reply, ssize_t received, const sockaddr_nl& sender,
               socklen_t sender_len)
{
    if (sender_len != sizeof sender)
        return -EPROTO;
    if (sender.nl_pid != 0)
        return -EINVAL;  // only the kernel is listened to

    reply.header = reinterpret_cast<nlmsghdr*>(reply.message);
    reply.type = reply.header->nlmsg_type;
    reply.len = reply.header->nlmsg_len;
    reply.received = static_cast<std::size_t>(received);
    reply.payload = nullptr;

    if (reply.received < NLMSG_HDRLEN || reply.len < NLMSG_HDRLEN || reply.len > reply.received)
        return 0;

    if (has_payload(reply.type))
        reply.payload = reply.message + NLMSG_HDRLEN;
    return static_cast<int>(received);
}

// One datagram at a time, through recvfrom.
void get_replies_singly(int fd, audit_reply_batch& batch)
{
    batch.count = 0;
    while (batch.count < AUDIT_BATCH_MAX) {
        int flags = batch.count == 0 ? 0 : MSG_DONTWAIT;
        int result = audit_get_reply(fd, batch.replies[batch.count], flags);
        if (result == -EAGAIN && batch.count > 0)
            return;  // nothing more queued
        batch.results[batch.count++] = result;
        if (result < 0)
            return;  // a failed receive ends the batch
    }
}

}  // namespace

int audit_get_reply(int fd, audit_reply_record& reply, int flags)
{
    if (fd < 0)
        return -EBADF;

    sockaddr_nl sender{};
    socklen_t sender_len;
    ssize_t received;
    do {
        sender_len = sizeof sender;
        received = kernel.recvfrom(fd, reply.message, sizeof reply.message, flags,
                                   reinterpret_cast<sockaddr*>(&sender), &sender_len);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return -errno;
    return take_reply(reply, received, sender, sender_len);
}

void audit_get_replies(int fd, audit_reply_batch& batch)
{
    if (fd < 0 || kernel.recvmmsg == nullptr) {
        get_replies_singly(fd, batch);
        return;
    }
    static mmsghdr messages[AUDIT_BATCH_MAX];
    static iovec buffers[AUDIT_BATCH_MAX];
    static sockaddr_nl senders[AUDIT_BATCH_MAX];
    for (int i = 0; i < AUDIT_BATCH_MAX; ++i) {
        buffers[i] = {batch.replies[i].message, sizeof batch.replies[i].message};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &buffers[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    // Blocks for the first message only. A failure after the first message
    // is kept by the kernel for the next call, so none is lost.
    int received;
    do {
        received = kernel.recvmmsg(fd, messages, AUDIT_BATCH_MAX, MSG_WAITFORONE, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        batch.results[0] = received < 0 ? -errno : 0;
        batch.count = 1;
        return;
    }
    batch.count = received;
    for (int i = 0; i < received; ++i)
        batch.results[i] = take_reply(batch.replies[i], messages[i].msg_len, senders[i],
                                      messages[i].msg_hdr.msg_namelen);
}

int audit_request(int fd, int type, const void* payload, std::size_t size)
{
    if (fd < 0) {
        errno = EBADF;
        return -EBADF;
    }
    std::size_t length = NLMSG_ALIGN(NLMSG_HDRLEN + size);
    if (size > AUDIT_DATA_MAX || length > AUDIT_DATA_MAX) {
        errno = EINVAL;
        return -EINVAL;
    }

    // Wraps to 1 after the largest value, without signed overflow.
    request_sequence = request_sequence == INT32_MAX ? 1 : request_sequence + 1;

    alignas(nlmsghdr) unsigned char message[AUDIT_MESSAGE_BUFFER] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(message);
    header->nlmsg_len = static_cast<std::uint32_t>(length);
    header->nlmsg_type = static_cast<std::uint16_t>(type);
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    header->nlmsg_seq = static_cast<std::uint32_t>(request_sequence);
    header->nlmsg_pid = 0;
    if (size != 0 && payload != nullptr)
        std::memcpy(message + NLMSG_HDRLEN, payload, size);

    sockaddr_nl kernel_address{};
    kernel_address.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = kernel.sendto(fd, message, length, 0,
                             reinterpret_cast<const sockaddr*>(&kernel_address),
                             sizeof kernel_address);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return -errno;
    if (static_cast<std::size_t>(sent) != length)
        return 0;

    audit_reply_record reply;
    for (int budget = ACK_POLL_RETRIES;;) {
        pollfd waiting{fd, POLLIN, 0};
        while (kernel.poll(&waiting, 1, ACK_POLL_TIMEOUT_MS) < 0 && errno == EINTR) {
        }
        int r = audit_get_reply(fd, reply, MSG_PEEK | MSG_DONTWAIT);
        // ENOBUFS: the kernel dropped records for a full socket and says so
        // once, ahead of the queue; the answer may still come (the stop
        // request of a daemon under load), so it is waited for as before.
        if ((r == -EAGAIN || r == -ENOBUFS) && budget > 0) {
            --budget;
            continue;
        }
        if (r < 0)
            return r;
        if (r == 0)
            return -EINVAL;
        if (reply.type != NLMSG_ERROR)
            return request_sequence;  // an audit record came first; leave it queued

        std::int32_t code;
        std::memcpy(&code, reply.payload, sizeof code);
        audit_get_reply(fd, reply, MSG_DONTWAIT);  // take the acknowledgement off the queue
        if (code != 0) {
            errno = -code;
            return code;
        }
        return request_sequence;
    }
}
