#include "daemon/termination.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace {

volatile sig_atomic_t requested = 0;
sigset_t wait_mask;
sigset_t stop_signals;
unique_fd stop_signal_fd;     // readable while a stop signal is pending
event_source stop_source;     // stays here: the registration outlives the loop
bool stop_signals_watched = false;

extern "C" void record_termination(int)
{
    requested = 1;
}

void take_stop_signal(void*)
{
    signalfd_siginfo taken;
    if (read(stop_signal_fd.get(), &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken))
        requested = 1;
}

}  // namespace

void arm_termination_signals()
{
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);

    struct sigaction action{};
    action.sa_handler = record_termination;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    stop_signal_fd.reset(signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC));
    stop_signals_watched = false;  // a new descriptor, not yet with any scheduler
}

void watch_termination(event_scheduler& scheduler)
{
    if (!stop_signal_fd.valid() || stop_signals_watched)
        return;
    stop_source = {take_stop_signal, nullptr, true};
    stop_signals_watched = scheduler_add(scheduler, stop_signal_fd.get(), &stop_source) == 0;
}

bool termination_requested()
{
    // epoll_pwait() lets the signal in only when it waits or fails with EINTR:
    // while sources stay ready it returns at once and the signal stays
    // pending, blocked. A daemon that cannot keep up would never stop. The
    // watched signalfd sees such a signal; without it, the kernel is asked.
    if (requested == 0 && !stop_signals_watched) {
        sigset_t pending;
        if (sigpending(&pending) == 0 &&
            (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1))
            requested = 1;
    }
    return requested != 0;
}

void request_termination()
{
    requested = 1;
}

const sigset_t* termination_wait_mask()
{
    // A watched signalfd wakes the wait for a signal that stays blocked, so
    // no mask is swapped in and out at every wait, one of which each event
    // costs (bench/README.md).
    return stop_signals_watched ? nullptr : &wait_mask;
}
