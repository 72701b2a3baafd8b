// The thin seam between the audit channel and the kernel: the channel makes its
// socket calls through these pointers, so that tests can answer with canned
// datagrams instead of a real kernel.
#pragma once

#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <sys/types.h>

struct kernel_calls {
    int (*socket)(int domain, int type, int protocol);
    ssize_t (*sendto)(int fd, const void* buf, size_t len, int flags,
                      const sockaddr* to, socklen_t to_len);
    ssize_t (*recvfrom)(int fd, void* buf, size_t len, int flags, sockaddr* from,
                        socklen_t* from_len);
    int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
    // Several datagrams in one call. Null: batches are received one recvfrom
    // at a time, which is what a test that answers through recvfrom gets.
    int (*recvmmsg)(int fd, mmsghdr* messages, unsigned int count, int flags,
                    timespec* timeout) = nullptr;
};

// The calls in use; the real system calls unless a test swapped them.
extern kernel_calls kernel;
extern const kernel_calls real_kernel_calls;
