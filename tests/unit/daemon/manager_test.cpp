// The manager's start and stop of the record path: each part up in order,
// handed the parts it uses, and all of them down again, the process's
// signals as found.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "daemon/manager.h"
#include "fake_kernel.h"

namespace {

bool stop_signals_blocked()
{
    sigset_t mask;
    return sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, SIGTERM) == 1 &&
           sigismember(&mask, SIGINT) == 1;
}

TEST(manager, record_path_up_in_order_and_down_again)
{
    fake_kernel_scope kernel;
    auto manager = std::make_unique<daemon_manager>();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    unique_fd write_end(ends[1]);
    manager->channel.fd = unique_fd(ends[0]);
    manager->channel.calls = &fake_kernel_calls;

    ASSERT_EQ(manager_start_record_path(*manager).message, nullptr);
    EXPECT_TRUE(manager->scheduler.epoll.valid());
    EXPECT_TRUE(stop_signals_blocked());
    EXPECT_TRUE(manager->stop.watched);
    EXPECT_EQ(manager->records.channel, &manager->channel);
    EXPECT_EQ(manager->records.stop, &manager->stop);
    EXPECT_EQ(manager->records.analysis, &manager->analysis);
    EXPECT_EQ(manager->health.auditing, nullptr) << "no health watch without the kernel";

    EXPECT_EQ(manager_stop(*manager).message, nullptr);
    EXPECT_EQ(manager->started, 0);
    EXPECT_FALSE(manager->scheduler.epoll.valid());
    EXPECT_FALSE(stop_signals_blocked());
    EXPECT_FALSE(manager->stop.signal_fd.valid());
    EXPECT_EQ(manager->records.channel, nullptr);
    EXPECT_EQ(manager_stop(*manager).message, nullptr) << "a second stop has nothing to do";
}

// A part that cannot start leaves those before it up, for the stop; it is
// not finished itself.
TEST(manager, failed_part_leaves_the_earlier_ones_for_the_stop)
{
    auto manager = std::make_unique<daemon_manager>();  // no channel: its registration fails
    step_failure failed = manager_start_record_path(*manager);
    EXPECT_STREQ(failed.message, "epoll_ctl");
    EXPECT_TRUE(manager->scheduler.epoll.valid());
    EXPECT_TRUE(stop_signals_blocked());
    EXPECT_EQ(manager->started, 9) << "the source's place: the parts before it are up";
    EXPECT_EQ(manager_stop(*manager).message, nullptr);
    EXPECT_FALSE(manager->scheduler.epoll.valid());
    EXPECT_FALSE(stop_signals_blocked());
}

// A build for an architecture without a table would install rules that
// match no call and then say it watches: it is refused first, with one line
// that names the architecture, before a socket is opened or a rule sent.
TEST(manager, architecture_without_a_table_is_refused_before_anything_is_asked)
{
    fake_kernel_scope kernel;
    auto manager = std::make_unique<daemon_manager>();
    const syscall_abi unknown = {"loongarch64", 0, abi_native.numbers};
    manager->native = &unknown;
    manager->channel.calls = &fake_kernel_calls;
    manager->auditing.status.calls = &fake_kernel_calls;
    char directory[] = "/";
    char* operands[] = {directory};

    step_failure failed = manager_start(*manager, operands, 1);
    EXPECT_STREQ(failed.message,
                 "architecture loongarch64 is not supported: no table of its system calls");
    EXPECT_EQ(failed.error, 0) << "the line is the whole message";
    EXPECT_FALSE(failed.of_the_loop);
    EXPECT_EQ(manager->started, 0);
    EXPECT_TRUE(fake.sockets.empty()) << "no audit socket opened";
    EXPECT_TRUE(fake.sent.empty()) << "no rule, no status request";
    EXPECT_FALSE(manager->scheduler.epoll.valid());
    EXPECT_FALSE(stop_signals_blocked());
    EXPECT_EQ(manager_stop(*manager).message, nullptr);
}

}  // namespace
