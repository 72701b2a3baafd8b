#include "daemon/termination.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>

namespace {

// The signal handler's only state: the armed termination, whose `requested`
// it sets. Lock-free, so that the handler may read it.
std::atomic<termination*> armed_termination{nullptr};
static_assert(std::atomic<termination*>::is_always_lock_free);

extern "C" void record_termination(int)
{
    if (termination* stop = armed_termination.load(std::memory_order_relaxed))
        stop->requested = 1;
}

void take_stop_signal(void* argument)
{
    termination& stop = *static_cast<termination*>(argument);
    signalfd_siginfo taken;
    if (read(stop.signal_fd.get(), &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken))
        stop.requested = 1;
}

}  // namespace

void termination_start(termination& stop, event_scheduler& scheduler)
{
    stop.requested = 0;
    armed_termination.store(&stop, std::memory_order_relaxed);
    sigemptyset(&stop.stop_signals);
    sigaddset(&stop.stop_signals, SIGINT);
    sigaddset(&stop.stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop.stop_signals, &stop.mask_before);
    stop.wait_mask = stop.mask_before;
    sigdelset(&stop.wait_mask, SIGINT);
    sigdelset(&stop.wait_mask, SIGTERM);

    struct sigaction action{};
    action.sa_handler = record_termination;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &stop.int_before);
    sigaction(SIGTERM, &action, &stop.term_before);
    stop.armed = true;

    stop.signal_fd.reset(signalfd(-1, &stop.stop_signals, SFD_NONBLOCK | SFD_CLOEXEC));
    stop.watched = false;
    if (!stop.signal_fd.valid())
        return;
    stop.source = {take_stop_signal, &stop, true};
    stop.watched = scheduler_add(scheduler, stop.signal_fd.get(), &stop.source) == 0;
}

void termination_finish(termination& stop)
{
    if (!stop.armed)
        return;
    stop.signal_fd.reset();
    stop.watched = false;
    sigprocmask(SIG_SETMASK, &stop.mask_before, nullptr);
    sigaction(SIGINT, &stop.int_before, nullptr);
    sigaction(SIGTERM, &stop.term_before, nullptr);
    armed_termination.store(nullptr, std::memory_order_relaxed);
    stop.armed = false;
}

bool termination_requested(termination& stop)
{
    // epoll_pwait() lets the signal in only when it waits or fails with EINTR:
    // while sources stay ready it returns at once and the signal stays
    // pending, blocked. A daemon that cannot keep up would never stop. The
    // watched signalfd sees such a signal; without it, the kernel is asked.
    if (stop.requested == 0 && stop.armed && !stop.watched) {
        sigset_t pending;
        if (sigpending(&pending) == 0 &&
            (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1))
            stop.requested = 1;
    }
    return stop.requested != 0;
}

void request_termination(termination& stop)
{
    stop.requested = 1;
}

const sigset_t* termination_wait_mask(const termination& stop)
{
    // A watched signalfd wakes the wait for a signal that stays blocked, so
    // no mask is swapped in and out at every wait, one of which each event
    // costs (bench/README.md).
    return stop.watched || !stop.armed ? nullptr : &stop.wait_mask;
}
