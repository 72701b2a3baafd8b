#include "daemon/termination.h"

namespace {

volatile sig_atomic_t requested = 0;
sigset_t wait_mask;

extern "C" void record_termination(int)
{
    requested = 1;
}

}  // namespace

void arm_termination_signals()
{
    sigset_t stop_signals;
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
}

bool termination_requested()
{
    // epoll_pwait() lets the signal in only when it waits or fails with EINTR:
    // while sources stay ready it returns at once and the signal stays
    // pending, blocked. A daemon that cannot keep up would never stop.
    if (requested == 0) {
        sigset_t pending;
        if (sigpending(&pending) == 0 &&
            (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1))
            requested = 1;
    }
    return requested != 0;
}

const sigset_t* termination_wait_mask()
{
    return &wait_mask;
}
