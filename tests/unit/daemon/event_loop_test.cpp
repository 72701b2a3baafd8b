// The event loop with a pipe standing in for the audit socket (the fake kernel
// hands out one canned datagram per byte in it) and real creation-check timers.
// Each loop runs in a child process: the stop request it ends on cannot be
// taken back.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/creation_checks.h"
#include "audit/netlink_channel.h"
#include "daemon/daemon_state.h"
#include "daemon/event_loop.h"
#include "daemon/settings.h"
#include "daemon/termination.h"
#include "fake_kernel.h"
#include "records.h"
#include "unit_fixture.h"

namespace {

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
        fake.queue.push_back(audit_record(AUDIT_PATH, path_text("\"/data/busy\"", "NORMAL")));
        if (write(audit_writer, "m", 1) != 1)
            std::_Exit(3);
    }
}

class event_loop : public analysis_test {
protected:
    kernel_swap swap;
    int audit_pipe[2] = {-1, -1};
    std::string dir;

    void SetUp() override
    {
        analysis_test::SetUp();
        char name[] = "/tmp/quillward-loop-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }

    void TearDown() override
    {
        analysis_test::TearDown();
        std::string command = "rm -rf '" + dir + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir;
    }

    // In the child: the daemon's descriptors, the stop signals armed.
    void prepare_child()
    {
        alarm(20);
        unsetenv("NOTIFY_SOCKET");
        epoll_descriptor = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_descriptor < 0 || pipe(audit_pipe) != 0)
            std::_Exit(3);
        audit_descriptor = audit_pipe[0];
        fake.receive_fd = audit_pipe[0];
        fake.after_take = stop_when_drained;
        arm_termination_signals();
    }

    void queue_audit_message(canned_datagram datagram)
    {
        fake.queue.push_back(std::move(datagram));
        if (write(audit_pipe[1], "m", 1) != 1)
            std::_Exit(3);
    }

    std::string created_file(const std::string& name)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "data";
        return path;
    }

    static void finish_child(const std::vector<std::string>& expected)
    {
        std::vector<std::string> got = report_texts();
        if (got == expected && tail_queue_empty(pending_checks))
            std::_Exit(0);
        std::fprintf(stderr, "expected %zu reports, got %zu:\n", expected.size(), got.size());
        for (const std::string& line : got)
            std::fprintf(stderr, "  %s", line.c_str());
        std::_Exit(2);
    }
};

TEST_F(event_loop, audit_message_and_expired_timer_in_one_batch)
{
    auto child = [this] {
        prepare_child();
        settings.create_delay = 1;
        std::string path = created_file("a");
        schedule_creation_check("timer", path.c_str());
        usleep(1'300'000);  // expired before the message arrives
        queue_audit_message(audit_record(AUDIT_PATH, path_text("\"/data/b\"", "NORMAL")));
        run_event_loop();
        finish_child({complaint("timer", path, true), complaint("unknown", "/data/b", false)});
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(event_loop, more_ready_sources_than_one_wait_takes)
{
    auto child = [this] {
        prepare_child();
        settings.create_delay = 1;
        std::vector<std::string> expected;
        for (int i = 0; i < 13; ++i) {
            std::string path = created_file("f" + std::to_string(i));
            schedule_creation_check("timer", path.c_str());
            expected.push_back(complaint("timer", path, true));
        }
        usleep(1'300'000);
        for (int i = 0; i < 3; ++i) {
            std::string path = "/data/m" + std::to_string(i);
            queue_audit_message(audit_record(AUDIT_PATH, path_text(in_quotes(path), "NORMAL")));
            expected.push_back(complaint("unknown", path, false));
        }
        run_event_loop();
        finish_child(expected);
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
        queue_audit_message(audit_record(AUDIT_PATH, path_text("\"/data/busy\"", "NORMAL")));
        run_event_loop();
        int after_stop = taken - taken_at_stop;
        if (after_stop <= AUDIT_BATCH_MAX)
            std::_Exit(0);
        std::fprintf(stderr, "%d messages handled after the stop signal\n", after_stop);
        std::_Exit(2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(event_loop, unregistrable_audit_descriptor_warns_and_returns)
{
    auto child = [this] {
        prepare_child();
        audit_descriptor = -1;
        run_event_loop();
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "epoll_ctl: Bad file descriptor");
}

}  // namespace
