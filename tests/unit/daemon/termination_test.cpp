// The stop request and what its start and finish do to the process's
// signals. Each case runs in a child: the signals' mask and actions are the
// process's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "common/event_scheduler.h"
#include "daemon/termination.h"

namespace {

bool blocked(int signal)
{
    sigset_t mask;
    return sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, signal) == 1;
}

int leaves_code = 0;
extern "C" void note_signal(int)
{
    leaves_code = 1;
}

// Ends the child with 0 when `holds`, else with the line number of the
// failed check.
#define CHILD_CHECK(holds) \
    do { \
        if (!(holds)) \
            std::_Exit(__LINE__ % 200 + 1); \
    } while (0)

struct watch_case {
    const char* name;
    bool scheduler_open;  // else the signalfd cannot be registered: the pending test
};

void PrintTo(const watch_case& c, std::ostream* out)
{
    *out << c.name;
}

class termination_each : public ::testing::TestWithParam<watch_case> {};

// Armed, both signals are blocked and one sent is the request; finished, the
// mask and the actions found before are back, and the signal that was still
// pending went to the recording handler instead of the old action.
TEST_P(termination_each, armed_then_put_back_as_found)
{
    auto child = [] {
        struct sigaction before{};
        before.sa_handler = note_signal;
        sigemptyset(&before.sa_mask);
        sigaction(SIGINT, &before, nullptr);
        event_scheduler scheduler;
        if (GetParam().scheduler_open)
            CHILD_CHECK(scheduler_open(scheduler) == 0);
        termination stop;
        termination_start(stop, scheduler);
        CHILD_CHECK(blocked(SIGINT) && blocked(SIGTERM));
        CHILD_CHECK(stop.watched == GetParam().scheduler_open);
        CHILD_CHECK((termination_wait_mask(stop) == nullptr) == GetParam().scheduler_open);
        CHILD_CHECK(!termination_requested(stop));
        raise(SIGTERM);  // blocked: pending
        if (!GetParam().scheduler_open)
            CHILD_CHECK(termination_requested(stop));  // asked of the kernel
        else
            CHILD_CHECK(scheduler_dispatch(scheduler, nullptr) == 1 && termination_requested(stop));
        raise(SIGTERM);  // pending at the finish
        termination_finish(stop);
        CHILD_CHECK(!blocked(SIGINT) && !blocked(SIGTERM));
        struct sigaction now{};
        sigaction(SIGINT, nullptr, &now);
        CHILD_CHECK(now.sa_handler == note_signal);
        sigaction(SIGTERM, nullptr, &now);
        CHILD_CHECK(now.sa_handler == SIG_DFL);
        CHILD_CHECK(termination_wait_mask(stop) == nullptr);
        raise(SIGINT);  // the old action again
        CHILD_CHECK(leaves_code == 1);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    watched, termination_each,
    ::testing::Values(watch_case{"with_the_signalfd", true},
                      watch_case{"without_the_signalfd", false}),
    [](const ::testing::TestParamInfo<watch_case>& param) { return std::string(param.param.name); });

// From within: the request without a signal, and nothing of it in the next
// armed termination.
TEST(termination, requested_from_within_and_new_at_each_start)
{
    auto child = [] {
        event_scheduler scheduler;
        CHILD_CHECK(scheduler_open(scheduler) == 0);
        termination stop;
        termination_start(stop, scheduler);
        request_termination(stop);
        CHILD_CHECK(termination_requested(stop));
        termination_finish(stop);
        termination_finish(stop);  // a second finish changes nothing
        termination_start(stop, scheduler);
        CHILD_CHECK(!termination_requested(stop));
        termination_finish(stop);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
