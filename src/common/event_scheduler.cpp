/*
 * Keeps no table of descriptors: each registration carries its event_source pointer through epoll,
 * and dispatch gets the handler back from it.
 */
#include "common/event_scheduler.h"

#include <sys/epoll.h>

#include <cerrno>

int scheduler_open(event_scheduler& scheduler)
{
    scheduler.epoll.reset(epoll_create1(EPOLL_CLOEXEC));
    return scheduler.epoll.valid() ? 0 : -errno;
}

int scheduler_add(event_scheduler& scheduler, int fd, event_source* source)
{
    epoll_event registration{};
    // Level-triggered, as EPOLLET is not set: input a handler leaves unread makes the next wait
    // return at once.
    registration.events = source->priority ? EPOLLPRI : EPOLLIN;
    registration.data.ptr = source;
    return epoll_ctl(scheduler.epoll.get(), EPOLL_CTL_ADD, fd, &registration) == 0 ? 0 : -errno;
}

int scheduler_dispatch(event_scheduler& scheduler, const sigset_t* wait_mask)
{
    epoll_event events[EVENTS_PER_WAIT];
    int ready = epoll_pwait(scheduler.epoll.get(), events, EVENTS_PER_WAIT, -1, wait_mask);
    if (ready < 0)
        return errno == EINTR ? 0 : -errno;
    // The whole batch is searched before any handler runs: with an urgent source third of three,
    // only it is called and 1 returned.
    for (int i = 0; i < ready; ++i) {
        auto* source = static_cast<event_source*>(events[i].data.ptr);
        if (source->urgent) {
            source->ready(source->argument);
            return 1;
        }
    }
    for (int i = 0; i < ready; ++i) {
        auto* source = static_cast<event_source*>(events[i].data.ptr);
        source->ready(source->argument);
    }
    return ready;
}
