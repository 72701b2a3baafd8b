// Preloaded into the daemon: failures that the real kernel does not give on
// demand, injected where the daemon meets it, chosen by QUILLWARD_SEAM:
//   fail-receive       every receive of a batch of records fails with ENOMEM;
//   refuse-tuning      the settings change of the take-over (AUDIT_SET of the
//                      backlog settings without a pid) carries a backlog wait
//                      the kernel refuses (EINVAL), after it applied the
//                      fields before it (auditing on, the backlog limit);
//   stop-after-tuning  SIGTERM to the daemon itself once that change is sent.
#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/netlink.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool seam_is(const char* name)
{
    const char* chosen = std::getenv("QUILLWARD_SEAM");
    return chosen != nullptr && std::strcmp(chosen, name) == 0;
}

// The take-over's settings change: the backlog settings, no pid (the stop's
// release names the pid, and is left alone).
bool is_tuning(const void* buf, size_t len)
{
    if (len < NLMSG_HDRLEN + sizeof(audit_status))
        return false;
    nlmsghdr header;
    std::memcpy(&header, buf, sizeof header);
    if (header.nlmsg_type != AUDIT_SET)
        return false;
    audit_status status;
    std::memcpy(&status, static_cast<const unsigned char*>(buf) + NLMSG_HDRLEN, sizeof status);
    return (status.mask & AUDIT_STATUS_BACKLOG_WAIT_TIME) != 0 &&
           (status.mask & AUDIT_STATUS_PID) == 0 && status.enabled == 1;
}

using sendto_call = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);

}  // namespace

extern "C" ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                          socklen_t to_len)
{
    static auto real = reinterpret_cast<sendto_call>(dlsym(RTLD_NEXT, "sendto"));
    if (!is_tuning(buf, len))
        return real(fd, buf, len, flags, to, to_len);
    if (seam_is("refuse-tuning")) {
        unsigned char changed[NLMSG_HDRLEN + sizeof(audit_status)];
        std::memcpy(changed, buf, sizeof changed);
        audit_status status;
        std::memcpy(&status, changed + NLMSG_HDRLEN, sizeof status);
        status.backlog_wait_time = UINT32_MAX;  // above the kernel's bound of ten minutes
        std::memcpy(changed + NLMSG_HDRLEN, &status, sizeof status);
        ssize_t sent = real(fd, changed, sizeof changed, flags, to, to_len);
        return sent == static_cast<ssize_t>(sizeof changed) ? static_cast<ssize_t>(len) : sent;
    }
    ssize_t sent = real(fd, buf, len, flags, to, to_len);
    if (seam_is("stop-after-tuning"))
        raise(SIGTERM);
    return sent;
}

extern "C" int recvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags,
                        timespec* timeout)
{
    using recvmmsg_call = int (*)(int, mmsghdr*, unsigned int, int, timespec*);
    static auto real = reinterpret_cast<recvmmsg_call>(dlsym(RTLD_NEXT, "recvmmsg"));
    if (seam_is("fail-receive")) {
        errno = ENOMEM;
        return -1;
    }
    return real(fd, messages, count, flags, timeout);
}
