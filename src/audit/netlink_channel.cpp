#include "audit/netlink_channel.h"

#include <linux/audit.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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

enum class answer { ours, other_request, malformed };

// Whether a peeked acknowledgement answers the request of `sequence`; its
// error code in `code` when it does.
answer judge_acknowledgement(const audit_reply_record& reply, std::int32_t sequence,
                             std::int32_t& code)
{
    if (reply.len < NLMSG_LENGTH(sizeof(nlmsgerr)))
        return answer::malformed;
    if (reply.header->nlmsg_seq != static_cast<std::uint32_t>(sequence))
        return answer::other_request;
    std::memcpy(&code, reply.payload, sizeof code);
    return answer::ours;
}

}  // namespace

int audit_channel_open(audit_channel& channel)
{
    int fd = channel.calls->socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_AUDIT);
    if (fd < 0)
        return -errno;
    channel.fd.reset(fd);
    return 0;
}

int audit_channel_open_multicast(audit_channel& channel)
{
    if (int opened = audit_channel_open(channel); opened < 0)
        return opened;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1u << (AUDIT_NLGRP_READLOG - 1);
    if (bind(channel.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        int error = errno;
        channel.fd.reset();
        return -error;
    }
    channel.multicast = true;
    return 0;
}

int audit_channel_set_receive_buffer(audit_channel& channel, int bytes)
{
    if (!channel.fd.valid())
        return -EBADF;
    int fd = channel.fd.get();
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0 &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) < 0)
        return -errno;
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) < 0)
        return -errno;
    return size;
}

int audit_take_reply(audit_reply_record& reply, std::size_t received, const sockaddr_nl& sender,
                     socklen_t sender_len)
{
    if (sender_len != sizeof sender)
        return -EPROTO;
    if (sender.nl_pid != 0)
        return -EINVAL;  // only the kernel is listened to

    reply.header = reinterpret_cast<nlmsghdr*>(reply.message);
    reply.type = reply.header->nlmsg_type;
    reply.len = reply.header->nlmsg_len;
    reply.received = received;
    reply.payload = nullptr;

    if (reply.received < NLMSG_HDRLEN || reply.len < NLMSG_HDRLEN || reply.len > reply.received)
        return 0;

    if (has_payload(reply.type))
        reply.payload = reply.message + NLMSG_HDRLEN;
    return static_cast<int>(received);
}

int audit_get_reply(audit_channel& channel, audit_reply_record& reply, int flags)
{
    if (!channel.fd.valid())
        return -EBADF;

    sockaddr_nl sender{};
    socklen_t sender_len;
    ssize_t received;
    do {
        sender_len = sizeof sender;
        received = channel.calls->recvfrom(channel.fd.get(), reply.message, sizeof reply.message,
                                           flags, reinterpret_cast<sockaddr*>(&sender), &sender_len);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return -errno;
    return audit_take_reply(reply, static_cast<std::size_t>(received), sender, sender_len);
}

namespace {

// Sends one request with `flags`; the sequence number, 0 when the send was
// short, or a negative errno value.
int send_request(audit_channel& channel, int type, std::uint16_t flags, const void* payload,
                 std::size_t size)
{
    if (!channel.fd.valid())
        return -EBADF;
    std::size_t length = NLMSG_ALIGN(NLMSG_HDRLEN + size);
    if (size > AUDIT_DATA_MAX || length > AUDIT_DATA_MAX)
        return -EINVAL;

    // Wraps to 1 after the largest value, without signed overflow.
    channel.sequence = channel.sequence == INT32_MAX ? 1 : channel.sequence + 1;

    alignas(nlmsghdr) unsigned char message[AUDIT_MESSAGE_BUFFER] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(message);
    header->nlmsg_len = static_cast<std::uint32_t>(length);
    header->nlmsg_type = static_cast<std::uint16_t>(type);
    header->nlmsg_flags = flags;
    header->nlmsg_seq = static_cast<std::uint32_t>(channel.sequence);
    header->nlmsg_pid = 0;
    if (size != 0 && payload != nullptr)
        std::memcpy(message + NLMSG_HDRLEN, payload, size);

    sockaddr_nl kernel_address{};
    kernel_address.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = channel.calls->sendto(channel.fd.get(), message, length, 0,
                                     reinterpret_cast<const sockaddr*>(&kernel_address),
                                     sizeof kernel_address);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return -errno;
    if (static_cast<std::size_t>(sent) != length)
        return 0;
    return channel.sequence;
}

void wait_for_input(audit_channel& channel)
{
    pollfd waiting{channel.fd.get(), POLLIN, 0};
    while (channel.calls->poll(&waiting, 1, ACK_POLL_TIMEOUT_MS) < 0 && errno == EINTR) {
    }
}

}  // namespace

int audit_query(audit_channel& channel, int type, int reply_type, void* answer, std::size_t size,
                std::size_t least, std::size_t& answered)
{
    int sent = send_request(channel, type, NLM_F_REQUEST, nullptr, 0);
    if (sent <= 0)
        return sent;
    audit_reply_record reply;
    for (int budget = ACK_POLL_RETRIES; budget > 0;) {
        wait_for_input(channel);
        int r = audit_get_reply(channel, reply, MSG_DONTWAIT);
        if (r == -EAGAIN || r == -ENOBUFS || r == 0) {
            --budget;
            continue;
        }
        if (r < 0)
            return r;
        if (reply.header->nlmsg_seq != static_cast<std::uint32_t>(sent))
            continue;
        if (reply.type == NLMSG_ERROR) {
            std::int32_t code = 0;
            if (judge_acknowledgement(reply, sent, code) == answer::malformed)
                return -EBADMSG;
            if (code != 0)
                return code;
            continue;  // a plain acknowledgement; the answer is still to come
        }
        if (reply.type != reply_type)
            continue;
        // The length field counts what the kernel sent, whatever the
        // datagram's padding (audit_take_reply() keeps it within the receive).
        std::size_t data = reply.len - NLMSG_HDRLEN;
        if (data < least)
            return -EBADMSG;
        std::size_t copied = data < size ? data : size;
        std::memcpy(answer, reply.message + NLMSG_HDRLEN, copied);
        std::memset(static_cast<unsigned char*>(answer) + copied, 0, size - copied);
        answered = data;
        return sent;
    }
    return -ETIMEDOUT;
}

namespace {

// What a message found ahead of the acknowledgement means to the wait.
enum class records_ahead {
    passed_over,    // taken off the queue like any other message
    mean_accepted,  // the wait ends with success; the record stays queued
};

int request(audit_channel& channel, int type, const void* payload, std::size_t size,
            records_ahead records)
{
    int sent = send_request(channel, type, NLM_F_REQUEST | NLM_F_ACK, payload, size);
    if (sent <= 0)
        return sent;

    audit_reply_record reply;
    for (int budget = ACK_POLL_RETRIES;;) {
        wait_for_input(channel);
        int r = audit_get_reply(channel, reply, MSG_PEEK | MSG_DONTWAIT);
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
        if (reply.type != NLMSG_ERROR) {
            if (records == records_ahead::mean_accepted)
                return sent;  // leave it queued, and the acknowledgement behind it
            audit_get_reply(channel, reply, MSG_DONTWAIT);  // a record or a late answer
            continue;
        }

        std::int32_t code = 0;
        answer judged = judge_acknowledgement(reply, sent, code);
        audit_get_reply(channel, reply, MSG_DONTWAIT);  // take the acknowledgement off the queue
        if (judged == answer::other_request)
            continue;
        if (judged == answer::malformed)
            return -EBADMSG;
        return code != 0 ? code : sent;
    }
}

}  // namespace

int audit_request(audit_channel& channel, int type, const void* payload, std::size_t size)
{
    return request(channel, type, payload, size, records_ahead::passed_over);
}

int audit_claim_request(audit_channel& channel, int type, const void* payload, std::size_t size)
{
    return request(channel, type, payload, size, records_ahead::mean_accepted);
}
