/*
 * Sends one AUDIT_GET request over a fresh netlink socket and fills the caller's figures from the
 * first matching reply, once that is long enough.
 */
#include "kernel_status.h"

#include <linux/audit.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "common/unique_fd.h"

bool kernel_audit_status(kernel_audit_figures& figures)
{
    unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_AUDIT));
    if (!fd.valid())
        return false;
    // Bounds each recv to 2 s, so a missing reply ends in failure instead of blocking.
    timeval timeout{2, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    nlmsghdr request{};
    request.nlmsg_len = NLMSG_LENGTH(0);
    request.nlmsg_type = AUDIT_GET;
    request.nlmsg_flags = NLM_F_REQUEST;
    request.nlmsg_seq = 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd.get(), &request, request.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
        return false;
    alignas(nlmsghdr) char buffer[8192];
    // Messages of another type use up one of the four tries; a timeout ends the loop at once.
    for (int replies = 0; replies < 4; ++replies) {
        ssize_t got = recv(fd.get(), buffer, sizeof buffer, 0);
        // The signed cast matters: compared as unsigned, recv's -1 would pass as a huge length.
        if (got < static_cast<ssize_t>(NLMSG_HDRLEN))
            return false;
        auto* header = reinterpret_cast<nlmsghdr*>(buffer);
        if (!NLMSG_OK(header, static_cast<unsigned>(got)) || header->nlmsg_type != AUDIT_GET)
            continue;
        // Older kernels send a shorter status; every one has these two fields.
        audit_status status{};
        std::size_t size = header->nlmsg_len - NLMSG_HDRLEN;
        if (size < offsetof(audit_status, backlog) + sizeof status.backlog)
            return false;
        // A shorter reply leaves the remaining fields zero; a longer one is cut to the struct.
        std::memcpy(&status, NLMSG_DATA(header), size < sizeof status ? size : sizeof status);
        figures.enabled = status.enabled;
        figures.pid = status.pid;
        figures.lost = status.lost;
        figures.backlog = status.backlog;
        figures.reply_size = size;
        return true;
    }
    return false;
}
