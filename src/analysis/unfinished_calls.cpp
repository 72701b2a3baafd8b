#include "analysis/unfinished_calls.h"

#include <unistd.h>

#include <cerrno>

#include "analysis/correlation.h"
#include "analysis/write_analysis.h"

namespace {

constexpr long long NS_PER_MS = 1000000LL;

long long bound_ns(const unfinished_calls& unfinished)
{
    return static_cast<long long>(unfinished.bound_ms) * NS_PER_MS;
}

// The timer made and registered with `analysis` as its handler's argument.
int timer_ready(unfinished_calls& unfinished, write_analysis& analysis)
{
    if (unfinished.timer.valid())
        return 0;
    if (unfinished.scheduler == nullptr)
        return -EINVAL;
    const monotonic_clock& clock = *unfinished.scheduler->clock;
    unique_fd timer(clock.timer_new(clock.context));
    if (!timer.valid())
        return timer.get();
    unfinished.source = {sweep_unfinished_calls, &analysis};
    if (int added = scheduler_add(*unfinished.scheduler, timer.get(), &unfinished.source); added < 0)
        return added;
    unfinished.timer = std::move(timer);
    return 0;
}

int arm(unfinished_calls& unfinished, long long deadline_ns)
{
    // A deadline already past fires at once; armed_ns keeps 0 for "not armed".
    long long deadline = deadline_ns > 0 ? deadline_ns : 1;
    const monotonic_clock& clock = *unfinished.scheduler->clock;
    if (int armed = clock.timer_arm(clock.context, unfinished.timer.get(), deadline); armed < 0)
        return armed;
    unfinished.armed_ns = deadline;
    return 0;
}

}  // namespace

void unfinished_calls_init(unfinished_calls& unfinished, event_scheduler& scheduler)
{
    unfinished.bound_ms = UNFINISHED_CALL_BOUND_MS;
    unfinished.scheduler = &scheduler;
    unfinished.armed_ns = 0;
}

int watch_unfinished_call(write_analysis& analysis, long long began_ns)
{
    unfinished_calls& unfinished = analysis.unfinished;
    long long deadline = began_ns + bound_ns(unfinished);
    if (unfinished.armed_ns != 0 && unfinished.armed_ns <= deadline)
        return 0;  // the wake-up then arms it for this call if it is still unfinished
    if (int ready = timer_ready(unfinished, analysis); ready < 0)
        return ready;
    return arm(unfinished, deadline);
}

void sweep_unfinished_calls(void* argument)
{
    auto& analysis = *static_cast<write_analysis*>(argument);
    unfinished_calls& unfinished = analysis.unfinished;
    // Drained so that the level-triggered wait does not wake again; EAGAIN
    // (nothing to drain) changes nothing, the calls' times decide.
    unsigned long long expirations;
    ssize_t drained = read(unfinished.timer.get(), &expirations, sizeof expirations);
    static_cast<void>(drained);
    unfinished.armed_ns = 0;  // a one-shot timer that expired is disarmed
    // The precise clock: the calls' coarse times lag it, so a call due by
    // its time is never found a tick short of due.
    long long now_ns = clock_now_ns(*unfinished.scheduler->clock);
    long long left = pass_on_calls_begun_by(analysis, now_ns - bound_ns(unfinished));
    if (left >= 0)
        static_cast<void>(arm(unfinished, left + bound_ns(unfinished)));  // failing, they wait as before
}

void unfinished_calls_finish(unfinished_calls& unfinished)
{
    unfinished.timer.reset();  // closing it also takes it out of the epoll set
    unfinished.armed_ns = 0;
}
