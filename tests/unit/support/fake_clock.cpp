#include "fake_clock.h"

#include <linux/ioctl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <cstdint>

namespace quillward_test {

namespace {

// linux/timerfd.h's, which cannot be included beside glibc's sys/timerfd.h.
#ifndef TFD_IOC_SET_TICKS
#define TFD_IOC_SET_TICKS _IOW('T', 0, std::uint64_t)
#endif

fake_clock& of(void* context)
{
    return *static_cast<fake_clock*>(context);
}

long long now(void* context)
{
    return of(context).now_ns;
}

int disarm(int timer)
{
    itimerspec none{};
    return timerfd_settime(timer, 0, &none, nullptr) == 0 ? 0 : -errno;
}

// Makes the timer readable before returning: its count of expiries set to
// one (the kernel's checkpoint-restore control), else armed for a moment
// already past and waited for.
int fire(int timer)
{
    std::uint64_t one = 1;
    if (ioctl(timer, TFD_IOC_SET_TICKS, &one) == 0)
        return 0;
    itimerspec past{};
    past.it_value.tv_nsec = 1;
    if (timerfd_settime(timer, TFD_TIMER_ABSTIME, &past, nullptr) != 0)
        return -errno;
    pollfd waited{timer, POLLIN, 0};
    return poll(&waited, 1, 1000) == 1 ? 0 : -ETIME;
}

int timer_new(void* context)
{
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0)
        return -errno;
    of(context).waiting.erase(timer);  // a closed timer's number, used again
    return timer;
}

int timer_arm(void* context, int timer, long long deadline_ns)
{
    fake_clock& clock = of(context);
    clock.waiting.erase(timer);
    if (int disarmed = disarm(timer); disarmed < 0)
        return disarmed;
    if (deadline_ns <= clock.now_ns)
        return fire(timer);
    clock.waiting[timer] = deadline_ns;
    return 0;
}

int timer_disarm(void* context, int timer)
{
    of(context).waiting.erase(timer);
    return disarm(timer);
}

}  // namespace

fake_clock::fake_clock()
{
    clock = {now, now, timer_new, timer_arm, timer_disarm, this};
}

void fake_clock::advance_ns(long long ns)
{
    now_ns += ns;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->second <= now_ns) {
            // A timer closed since fails here (not a timerfd, or no
            // descriptor): nothing to fire.
            static_cast<void>(fire(it->first));
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
}

bool fake_clock::advance_to_next_deadline()
{
    if (waiting.empty())
        return false;
    long long next = waiting.begin()->second;
    for (const auto& [timer, deadline] : waiting)
        next = deadline < next ? deadline : next;
    advance_ns(next - now_ns);
    return true;
}

}  // namespace quillward_test
