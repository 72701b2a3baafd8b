// Preloaded into the daemon: every registration with an epoll instance fails
// as it would when the kernel is out of memory, so that the loop's own
// failure path runs in the real executable against the real kernel.
#include <sys/epoll.h>

#include <cerrno>

extern "C" int epoll_ctl(int, int, int, epoll_event*)
{
    errno = ENOMEM;
    return -1;
}
