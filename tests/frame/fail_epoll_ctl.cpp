// Preloaded into the daemon: every registration of an audit socket with an
// epoll instance fails as it would when the kernel is out of memory, so that
// the loop's own failure path runs in the real executable against the real
// kernel, once auditing is taken over (the timers and the signalfd, whose
// registrations come before, are let through).
#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool is_audit_socket(int fd)
{
    int domain = 0;
    int protocol = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_NETLINK)
        return false;
    length = sizeof protocol;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
           protocol == NETLINK_AUDIT;
}

}  // namespace

extern "C" int epoll_ctl(int epfd, int op, int fd, epoll_event* event)
{
    if (is_audit_socket(fd)) {
        errno = ENOMEM;
        return -1;
    }
    return static_cast<int>(syscall(SYS_epoll_ctl, epfd, op, fd, event));
}
