// The thin seam between the audit channel and the kernel: a channel makes its
// socket calls through the table it holds, so that tests can answer with
// canned datagrams instead of a real kernel.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

struct kernel_calls {
    int (*socket)(int domain, int type, int protocol);
    ssize_t (*sendto)(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                      socklen_t to_len);
    ssize_t (*recvfrom)(int fd, void* buf, size_t len, int flags, sockaddr* from,
                        socklen_t* from_len);
    int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
    int (*recvmmsg)(int fd, mmsghdr* messages, unsigned int count, int flags, timespec* timeout);
};

// The real system calls.
extern const kernel_calls real_kernel_calls;
