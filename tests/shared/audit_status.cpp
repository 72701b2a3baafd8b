/*
 * Talks to the kernel's audit subsystem over raw netlink. Each query or change opens a new socket,
 * sends one request under a fresh sequence number and reads until the reply with that number
 * arrives. Both directions share send_request() and await_reply(); whether a status pointer is
 * passed decides which reply ends the wait. Failures come back as negative errno values.
 */
#include "audit_status.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "audit/audit_requests.h"
#include "common/unique_fd.h"

namespace quillward_test {

namespace {

unique_fd open_audit_socket()
{
    return unique_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_AUDIT));
}

int send_request(int fd, int type, const void* payload, std::size_t size, std::uint32_t seq)
{
    // Sized for the largest payload used here, an audit_status; `size` must not exceed that.
    // Zeroed, so header fields not set below go out as 0.
    alignas(nlmsghdr) unsigned char message[NLMSG_SPACE(sizeof(audit_status))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(message);
    header->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
    header->nlmsg_type = static_cast<std::uint16_t>(type);
    // With NLM_F_ACK the kernel answers success too, as an NLMSG_ERROR whose error is 0. Without
    // it a successful AUDIT_SET would bring nothing for await_reply() to end on.
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    header->nlmsg_seq = seq;
    if (size != 0)
        std::memcpy(NLMSG_DATA(header), payload, size);
    // nl_pid stays 0, which is the kernel's own address.
    sockaddr_nl kernel_address{};
    kernel_address.nl_family = AF_NETLINK;
    if (sendto(fd, message, header->nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel_address), sizeof kernel_address) < 0)
        return -errno;
    return 0;
}

// Reads replies to `seq`. With `status`, waits for the AUDIT_GET reply (the
// kernel sends it from a thread of its own, so it may follow the ack); without,
// for the ack. 0, or negative errno (the kernel's or the socket's).
int await_reply(int fd, std::uint32_t seq, audit_status* status)
{
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, 5000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -ETIMEDOUT;
        alignas(nlmsghdr) unsigned char buffer[8988];
        sockaddr_nl sender{};
        socklen_t sender_len = sizeof sender;
        // MSG_DONTWAIT keeps the wait inside poll(): if nothing is there to read after all, EAGAIN
        // leads back to it instead of blocking without a limit.
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&sender), &sender_len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -errno;
        }
        // Only the kernel sends from port 0; a datagram from another process is dropped.
        if (sender.nl_pid != 0)
            continue;
        auto len = static_cast<unsigned int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_seq != seq)
                continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                nlmsgerr e;
                std::memcpy(&e, NLMSG_DATA(h), sizeof e);
                // A refusal ends either kind of wait. An ack of 0 ends it only when no status is
                // wanted; otherwise the AUDIT_GET reply is still to come.
                if (e.error != 0 || status == nullptr)
                    return e.error;
            } else if (h->nlmsg_type == AUDIT_GET && status != nullptr) {
                // Each kernel sends its own audit_status, 32 bytes or more
                // (AUDIT_STATUS_SIZE_LEAST); what an older one lacks is zero.
                std::memset(status, 0, sizeof *status);
                // nlmsg_len counts the 16-byte header: a message of 48 bytes carries 32, the least
                // accepted.
                std::size_t have = h->nlmsg_len - NLMSG_HDRLEN;
                if (have < AUDIT_STATUS_SIZE_LEAST)
                    return -EBADMSG;
                std::memcpy(status, NLMSG_DATA(h), have < sizeof *status ? have : sizeof *status);
                return 0;
            }
        }
    }
}

std::uint32_t next_sequence()
{
    static std::uint32_t seq = 1000;
    return ++seq;
}

}  // namespace

int query_audit_status(audit_status& status)
{
    unique_fd fd = open_audit_socket();
    if (!fd.valid())
        return -errno;
    std::uint32_t seq = next_sequence();
    if (int r = send_request(fd.get(), AUDIT_GET, nullptr, 0, seq); r < 0)
        return r;
    return await_reply(fd.get(), seq, &status);
}

int set_audit_status(const audit_status& wanted)
{
    unique_fd fd = open_audit_socket();
    if (!fd.valid())
        return -errno;
    std::uint32_t seq = next_sequence();
    if (int r = send_request(fd.get(), AUDIT_SET, &wanted, sizeof wanted, seq); r < 0)
        return r;
    return await_reply(fd.get(), seq, nullptr);
}

int reset_audit_status()
{
    // The mask tells the kernel which fields to apply. Both named fields are 0 from the
    // initialisation, and the others are left as they are.
    audit_status off{};
    off.mask = AUDIT_STATUS_ENABLED | AUDIT_STATUS_PID;
    return set_audit_status(off);
}

}  // namespace quillward_test
