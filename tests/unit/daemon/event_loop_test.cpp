// The event loop with a pipe standing in for the audit socket (the fake kernel
// hands out one canned datagram per byte in it) and the judgement timers on a
// clock the test moves (the system's where the loop itself must see time pass).
// Each loop runs in a child process: the stop request it ends on cannot be
// taken back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/delayed_judgements.h"
#include "analysis/write_analysis.h"
#include "audit/netlink_channel.h"
#include "common/event_scheduler.h"
#include "common/log.h"
#include "daemon/audit_source.h"
#include "daemon/event_loop.h"
#include "daemon/manager.h"
#include "daemon/termination.h"
#include "daemon/watch_rules.h"
#include "complaint_line.h"
#include "caught_log.h"
#include "fake_clock.h"
#include "fake_kernel.h"
#include "records.h"
#include "scratch_directory.h"

namespace {

using quillward_test::complaint;
using quillward_test::scratch_directory;

// The watched directory of the records' paths, as install_watch_rules()
// leaves it.
void watch_data(daemon_manager& parts)
{
    parts.rules.directories = new watched_directory[1];
    parts.rules.directories[0].path = copy_string("/data");
    parts.rules.count = 1;
}

void stop_when_drained()
{
    if (fake.queue.empty())
        std::raise(SIGTERM);  // blocked: noticed in the loop's next wait
}

// A writer that never lets up: every message taken is followed by another,
// so the audit socket never stops being readable. The stop comes after the
// third; the supply ends after SUSTAINED_MESSAGES, when the loop would wait.
constexpr int SUSTAINED_MESSAGES = 400;
int taken = 0;
int taken_at_stop = 0;
int audit_writer = -1;

void sustained_load()
{
    ++taken;
    if (taken == 3) {
        std::raise(SIGTERM);
        taken_at_stop = taken;
    }
    if (taken < SUSTAINED_MESSAGES) {
        fake.queue.push_back(record_datagram(AUDIT_PATH, path_text("\"/data/busy\"", "NORMAL")));
        if (write(audit_writer, "m", 1) != 1)
            std::_Exit(3);
    }
}

class event_loop : public ::testing::Test {
protected:
    quillward_test::caught_log caught;
    fake_kernel_scope kernel;
    scratch_directory dir;
    int audit_pipe[2] = {-1, -1};
    daemon_manager* parts = nullptr;  // the child's, never freed: it ends with _Exit
    quillward_test::fake_clock clock;

    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // In the child: the daemon's record path, the stop signals armed, with
    // the fake kernel behind a pipe; its timers on `clock`, or with
    // `system_time` on the system's clock.
    void prepare_child(int create_delay = 0, bool system_time = false)
    {
        alarm(20);
        unsetenv("NOTIFY_SOCKET");
        quillward_test::catch_log(&caught);
        parts = new daemon_manager;
        if (!system_time)
            parts->scheduler.clock = &clock.clock;
        if (pipe(audit_pipe) != 0)
            std::_Exit(3);
        parts->channel.fd = unique_fd(audit_pipe[0]);
        parts->channel.calls = &fake_kernel_calls;
        watch_data(*parts);
        parts->settings.create_delay = create_delay;
        fake.receive_fd = audit_pipe[0];
        fake.after_take = stop_when_drained;
        if (manager_start_record_path(*parts).message != nullptr)
            std::_Exit(3);
    }

    void queue_audit_message(canned_datagram datagram)
    {
        fake.queue.push_back(std::move(datagram));
        if (write(audit_pipe[1], "m", 1) != 1)
            std::_Exit(3);
    }

    std::string created_file(const std::string& name)
    {
        std::string path = dir / name;
        std::ofstream(path) << "data";
        return path;
    }

    void schedule_check(const char* comm, const std::string& path)
    {
        write_event created{write_kind::created, -1, {}};
        judge_write(parts->analysis.judgements, comm, path.c_str(), created);
    }

    void run_loop()
    {
        if (int ended = run_event_loop(parts->scheduler, parts->stop); ended != 0) {
            std::fprintf(stderr, "the loop failed: %d\n", ended);
            std::_Exit(4);
        }
    }

    void finish_child(const std::vector<std::string>& expected)
    {
        if (caught.lines() == expected && TAILQ_EMPTY(&parts->analysis.judgements.creations.pending))
            std::_Exit(0);
        std::fprintf(stderr, "expected %zu reports, got %zu:\n", expected.size(), caught.lines().size());
        for (const std::string& line : caught.lines())
            std::fprintf(stderr, "  %s\n", line.c_str());
        std::_Exit(2);
    }
};

TEST_F(event_loop, audit_message_and_expired_timer_in_one_batch)
{
    auto child = [this] {
        prepare_child(1);
        std::string path = created_file("a");
        schedule_check("timer", path);
        clock.advance_ms(1300);  // expired before the message arrives
        queue_audit_message(record_datagram(AUDIT_SYSCALL, syscall_text(call{})));
        queue_audit_message(record_datagram(AUDIT_PATH, path_text("\"/data/b\"", "NORMAL")));
        queue_audit_message(record_datagram(AUDIT_EOE, end_of_event_text()));
        run_loop();
        finish_child({complaint("timer", path, true), complaint("sh", "/data/b", false)});
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(event_loop, more_ready_sources_than_one_wait_takes)
{
    auto child = [this] {
        prepare_child(1);
        std::vector<std::string> expected;
        for (int i = 0; i < 13; ++i) {
            std::string path = created_file("f" + std::to_string(i));
            schedule_check("timer", path);
            expected.push_back(complaint("timer", path, true));
        }
        clock.advance_ms(1300);
        for (int i = 0; i < 3; ++i) {
            std::string path = "/data/m" + std::to_string(i);
            queue_audit_message(record_datagram(AUDIT_SYSCALL, syscall_text(call{})));
            queue_audit_message(record_datagram(AUDIT_PATH, path_text(in_quotes(path), "NORMAL")));
            queue_audit_message(record_datagram(AUDIT_EOE, end_of_event_text()));
            expected.push_back(complaint("sh", path, false));
        }
        run_loop();
        finish_child(expected);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A call whose last records never come is reported by the analysis's own
// timer, served by the loop with no further record on the audit socket; the
// stop comes later, from a timer of the test's: both on the system's clock,
// which moves while the loop waits.
TEST_F(event_loop, unfinished_call_reported_without_another_record)
{
    auto child = [this] {
        prepare_child(0, true);
        parts->analysis.unfinished.bound_ms = 50;
        fake.after_take = nullptr;
        queue_audit_message(record_datagram(AUDIT_SYSCALL, syscall_text(call{})));
        queue_audit_message(record_datagram(AUDIT_PATH, path_text("\"/data/lost\"", "NORMAL")));
        sigevent at_stop{};
        at_stop.sigev_notify = SIGEV_SIGNAL;
        at_stop.sigev_signo = SIGTERM;
        timer_t stop;
        itimerspec in_time{};
        in_time.it_value.tv_nsec = 400'000'000;
        if (timer_create(CLOCK_MONOTONIC, &at_stop, &stop) != 0 || timer_settime(stop, 0, &in_time, nullptr) != 0)
            std::_Exit(3);
        run_loop();
        finish_child({complaint("sh", "/data/lost", false)});
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// epoll_pwait() lets a stop signal in only when it waits: while messages keep
// coming it returns at once, the signal stays pending, and the loop must still
// notice it (a slow device under a writer that never pauses).
TEST_F(event_loop, stop_noticed_while_messages_keep_coming)
{
    auto child = [this] {
        prepare_child();
        audit_writer = audit_pipe[1];
        fake.after_take = sustained_load;
        queue_audit_message(record_datagram(AUDIT_PATH, path_text("\"/data/busy\"", "NORMAL")));
        run_loop();
        int after_stop = taken - taken_at_stop;
        if (after_stop <= AUDIT_BATCH_MAX)
            std::_Exit(0);
        std::fprintf(stderr, "%d messages handled after the stop signal\n", after_stop);
        std::_Exit(2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A socket the scheduler cannot take is the registration's failure, told to
// the caller (the daemon's start-up) and not ended on here.
TEST_F(event_loop, unregistrable_audit_socket_is_refused_with_its_reason)
{
    auto parts_here = std::make_unique<daemon_manager>();
    step_failure failed = manager_start_record_path(*parts_here);
    EXPECT_STREQ(failed.message, "epoll_ctl");
    EXPECT_EQ(failed.error, EBADF);
    EXPECT_TRUE(failed.of_the_loop);
    EXPECT_EQ(manager_stop(*parts_here).message, nullptr);
}

}  // namespace
