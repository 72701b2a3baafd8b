// Descriptors waited on together: each ready source's handler called with its
// own argument, as many per wait as the wait returned, and what a wait that
// did not happen says.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/event_scheduler.h"
#include "common/unique_fd.h"

namespace {

// An eventfd, readable while its count is not zero, with the source that
// watches it; the source's argument is the whole of it.
struct watched {
    unique_fd fd{eventfd(0, EFD_CLOEXEC)};
    event_source source;
    int handled = 0;
};

std::vector<watched*> handled_order;

void drain(void* argument)
{
    auto* w = static_cast<watched*>(argument);
    std::uint64_t count;
    if (read(w->fd.get(), &count, sizeof count) != sizeof count)
        ADD_FAILURE() << "a handler was called for a source that was not ready";
    ++w->handled;
    handled_order.push_back(w);
}

// Leaves its descriptor readable but closes it, which ends its registration.
void close_own(void* argument)
{
    auto* w = static_cast<watched*>(argument);
    w->fd.reset();
    ++w->handled;
    handled_order.push_back(w);
}

void signal_ready(const watched& w)
{
    std::uint64_t one = 1;
    ASSERT_EQ(write(w.fd.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
}

bool source_ready(const event_scheduler& scheduler, int milliseconds)
{
    pollfd waited{scheduler.epoll.get(), POLLIN, 0};
    return poll(&waited, 1, milliseconds) == 1;
}

class event_scheduler_test : public ::testing::Test {
protected:
    event_scheduler scheduler;
    std::vector<std::unique_ptr<watched>> sources;

    void SetUp() override
    {
        handled_order.clear();
        ASSERT_EQ(scheduler_open(scheduler), 0);
    }

    watched& add(void (*handler)(void*) = drain)
    {
        sources.push_back(std::make_unique<watched>());
        watched& w = *sources.back();
        w.source = {handler, &w};
        EXPECT_TRUE(w.fd.valid());
        EXPECT_EQ(scheduler_add(scheduler, w.fd.get(), &w.source), 0);
        return w;
    }

    // Dispatches once, having made sure the wait will not block.
    int dispatch()
    {
        if (!source_ready(scheduler, 1000)) {
            ADD_FAILURE() << "no source ready";
            return -1;
        }
        return scheduler_dispatch(scheduler, nullptr);
    }
};

TEST_F(event_scheduler_test, opened_close_on_exec)
{
    ASSERT_TRUE(scheduler.epoll.valid());
    EXPECT_NE(fcntl(scheduler.epoll.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_FALSE(source_ready(scheduler, 0));
}

TEST_F(event_scheduler_test, handler_gets_its_own_argument)
{
    watched& a = add();
    watched& b = add();
    watched& c = add();
    signal_ready(b);
    EXPECT_EQ(dispatch(), 1);
    EXPECT_EQ(handled_order, std::vector<watched*>{&b});
    EXPECT_EQ(a.handled + c.handled, 0);
    EXPECT_FALSE(source_ready(scheduler, 0));
}

TEST_F(event_scheduler_test, every_ready_source_handled_once_per_wait)
{
    watched& a = add();
    watched& b = add();
    watched& c = add();
    for (watched* w : {&c, &a, &b})
        signal_ready(*w);
    EXPECT_EQ(dispatch(), 3);
    EXPECT_EQ(a.handled, 1);
    EXPECT_EQ(b.handled, 1);
    EXPECT_EQ(c.handled, 1);
    EXPECT_FALSE(source_ready(scheduler, 0));
}

// An urgent source (a stop request) is served alone, whatever else its wait
// found ready; the others are served by the next wait.
TEST_F(event_scheduler_test, urgent_source_served_alone_before_the_others)
{
    watched& a = add();
    watched& urgent = add();
    urgent.source.urgent = true;
    watched& b = add();
    for (watched* w : {&a, &b, &urgent})
        signal_ready(*w);
    EXPECT_EQ(dispatch(), 1);
    EXPECT_EQ(handled_order, std::vector<watched*>{&urgent});
    EXPECT_EQ(dispatch(), 2);
    EXPECT_EQ(a.handled + b.handled, 2);
    EXPECT_EQ(urgent.handled, 1);
    EXPECT_FALSE(source_ready(scheduler, 0));
}

TEST_F(event_scheduler_test, burst_served_over_several_waits)
{
    for (int i = 0; i < EVENTS_PER_WAIT + 2; ++i)
        signal_ready(add());
    EXPECT_EQ(dispatch(), EVENTS_PER_WAIT);
    EXPECT_EQ(dispatch(), 2);
    for (const auto& w : sources)
        EXPECT_EQ(w->handled, 1);
    EXPECT_FALSE(source_ready(scheduler, 0));
}

TEST_F(event_scheduler_test, handler_closing_its_descriptor_ends_only_its_registration)
{
    watched& a = add(close_own);
    watched& b = add(close_own);
    signal_ready(a);
    signal_ready(b);
    EXPECT_EQ(dispatch(), 2);  // the rest of the batch still served
    EXPECT_EQ(a.handled, 1);
    EXPECT_EQ(b.handled, 1);

    watched& c = add();
    signal_ready(c);
    handled_order.clear();
    EXPECT_EQ(dispatch(), 1);
    EXPECT_EQ(handled_order, std::vector<watched*>{&c});
}

// A no-op, so that the signal interrupts the wait without ending the process.
void ignore_signal(int) {}

TEST_F(event_scheduler_test, signal_let_in_during_the_wait_interrupts_it)
{
    watched& idle = add();
    struct sigaction quiet{};
    quiet.sa_handler = ignore_signal;
    struct sigaction previous_action;
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &previous_action), 0);
    sigset_t usr1, previous_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &previous_mask), 0);
    raise(SIGUSR1);  // pending: blocked outside the wait

    sigset_t wait_mask;
    sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
    sigdelset(&wait_mask, SIGUSR1);
    int result = scheduler_dispatch(scheduler, &wait_mask);

    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &after);
    sigset_t pending;
    sigpending(&pending);
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    sigaction(SIGUSR1, &previous_action, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(idle.handled, 0);
    EXPECT_EQ(sigismember(&after, SIGUSR1), 1) << "the wait's mask outlived the wait";
    EXPECT_EQ(sigismember(&pending, SIGUSR1), 0) << "the signal was not taken during the wait";
}

TEST_F(event_scheduler_test, failures_are_negative_errno_values)
{
    watched& a = add();
    EXPECT_EQ(scheduler_add(scheduler, a.fd.get(), &a.source), -EEXIST);
    EXPECT_EQ(scheduler_add(scheduler, -1, &a.source), -EBADF);

    event_scheduler unopened;
    EXPECT_EQ(scheduler_add(unopened, a.fd.get(), &a.source), -EBADF);
    EXPECT_EQ(scheduler_dispatch(unopened, nullptr), -EBADF);
}

}  // namespace
