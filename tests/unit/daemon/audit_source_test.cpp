// The daemon's side of the audit socket: where each record of a batch goes
// (the removed-rule notice to the rule keeper, the rest to the write
// analysis), what ends the loop (a receive failure other than lost records,
// a sender other than the kernel), what the stop still reads, and what ends
// the daemon (a refused hand-back of auditing).
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "analysis/write_analysis.h"
#include "case_name.h"
#include "common/event_scheduler.h"
#include "common/log.h"
#include "complaint_line.h"
#include "daemon/audit_source.h"
#include "daemon/auditing.h"
#include "daemon/fatal.h"
#include "daemon/manager.h"
#include "daemon/termination.h"
#include "daemon/watch_rules.h"
#include "caught_log.h"
#include "fake_kernel.h"
#include "records.h"

namespace {

using quillward_test::complaint;

const char* const WATCHED = "/data/w";

class audit_source_test : public ::testing::Test {
protected:
    quillward_test::caught_log caught;
    fake_kernel_scope kernel;
    // What start-up builds around the audit socket, with one watched directory.
    std::unique_ptr<daemon_manager> parts = std::make_unique<daemon_manager>();
    unique_fd write_end;

    void SetUp() override
    {
        program_invocation_short_name = const_cast<char*>("quillward");  // as the daemon runs
        log_init(log_channel::standard_streams);
        quillward_test::catch_log(&caught);
        // A pipe, which the scheduler can wait on, stands in for the socket.
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        parts->channel.fd = unique_fd(ends[0]);
        parts->channel.calls = &fake_kernel_calls;
        write_end = unique_fd(ends[1]);
        parts->rules.directories = new watched_directory[1];
        parts->rules.directories[0].path = copy_string(WATCHED);
        parts->rules.count = 1;
        parts->rules.channel = &parts->channel;
        parts->rules.scheduler = &parts->scheduler;
        ASSERT_EQ(manager_start_record_path(*parts).message, nullptr);
    }

    void TearDown() override
    {
        EXPECT_EQ(manager_stop(*parts).message, nullptr);
        release_watch_rules(parts->rules);
        quillward_test::catch_log(nullptr);
    }

    void queue_write_of(const std::string& path)
    {
        fake.queue.push_back(record_datagram(AUDIT_SYSCALL, syscall_text(call{})));
        fake.queue.push_back(record_datagram(AUDIT_PATH, path_text(in_quotes(path), "NORMAL")));
        fake.queue.push_back(record_datagram(AUDIT_EOE, end_of_event_text()));
    }
};

std::string rule_removed_text(const char* dir)
{
    return stamp + "auid=4294967295 ses=4294967295 op=remove_rule dir=\"" + dir +
           "\" key=(null) list=4 res=1";
}

TEST_F(audit_source_test, removed_rule_notice_goes_to_the_keeper_and_the_rest_to_the_analysis)
{
    queue_write_of("/data/w/a");
    fake.queue.push_back(record_datagram(AUDIT_CONFIG_CHANGE, rule_removed_text(WATCHED)));
    queue_write_of("/data/w/b");
    read_audit_records(&parts->records);

    EXPECT_EQ(caught.lines(), (std::vector<std::string>{
                           complaint("sh", "/data/w/a", false),
                           "watch rule for '/data/w' removed by the kernel (directory deleted); it "
                           "will be installed again when the directory exists",
                           complaint("sh", "/data/w/b", false)}));
    EXPECT_TRUE(parts->rules.directories[0].rule_removed);
    EXPECT_TRUE(parts->rules.retry_timer.valid()) << "the re-install check is armed";
}

TEST_F(audit_source_test, lost_records_are_warned_about_and_reading_goes_on)
{
    fake.queue.push_back(failed_receive(ENOBUFS));
    queue_write_of("/data/w/after");
    ::testing::internal::CaptureStderr();
    read_audit_records(&parts->records);
    read_audit_records(&parts->records);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quillward: audit_get_reply: No buffer space available\n");
    EXPECT_EQ(caught.lines(), std::vector<std::string>{complaint("sh", "/data/w/after", false)});
}

struct fatal_case {
    const char* name;
    canned_datagram datagram;
    const char* message;
    int error;  // kept as the source's failure
};

void PrintTo(const fatal_case& c, std::ostream* out)
{
    *out << c.name;
}

class fatal_receive : public audit_source_test,
                      public ::testing::WithParamInterface<fatal_case> {};

canned_datagram from_port(std::uint32_t port)
{
    canned_datagram d = record_datagram(AUDIT_PATH, path_text("\"/data/w/x\"", "NORMAL"));
    d.sender_port = port;
    return d;
}

// Reported as a fatal error, but the daemon is not ended there: the loop is
// asked to stop, so that the stop gives the kernel's settings back, and the
// start-up's owner turns the kept failure into status 1. The stop request
// is process-wide, so each case runs in a child of its own.
TEST_P(fatal_receive, reported_and_ends_the_loop_with_the_failure_kept)
{
    fake.queue.push_back(GetParam().datagram);
    fake.queue.push_back(record_datagram(AUDIT_PATH, path_text("\"/data/w/y\"", "NORMAL")));
    auto child = [&] {
        bool before = termination_requested(parts->stop);
        read_audit_records(&parts->records);
        bool kept = parts->records.failure == GetParam().error;
        std::exit(!before && termination_requested(parts->stop) && kept && fake.queue.size() <= 1 ? 3 : 4);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(3),
                std::string("^quillward: ") + GetParam().message + "\n$");
}

INSTANTIATE_TEST_SUITE_P(
    failures, fatal_receive,
    ::testing::Values(
        fatal_case{"closed_socket", failed_receive(EBADF), "audit_get_reply: Bad file descriptor",
                   EBADF},
        fatal_case{"no_memory", failed_receive(ENOMEM), "audit_get_reply: Cannot allocate memory",
                   ENOMEM},
        fatal_case{"not_a_socket", failed_receive(ENOTSOCK),
                   "audit_get_reply: Socket operation on non-socket", ENOTSOCK},
        fatal_case{"another_local_sender", from_port(4242), "audit_get_reply: Invalid argument",
                   EINVAL}),
    case_name());

// The same record text of another event: another call.
std::string of_event(std::string text, const std::string& serial)
{
    return text.replace(text.find(":3141)"), 6, ":" + serial + ")");
}

// A stop signal is served before the records that came with it: what the
// socket still holds once auditing is given back is read at the stop, a
// whole call and one whose end never came alike, without waiting.
TEST_F(audit_source_test, records_still_queued_at_the_stop_are_reported)
{
    queue_write_of("/data/w/whole");
    fake.queue.push_back(record_datagram(AUDIT_SYSCALL, of_event(syscall_text(call{}), "3142")));
    fake.queue.push_back(record_datagram(
        AUDIT_PATH, of_event(path_text(in_quotes("/data/w/in-flight"), "NORMAL"), "3142")));

    EXPECT_EQ(manager_stop(*parts).message, nullptr);

    EXPECT_EQ(caught.lines(), (std::vector<std::string>{complaint("sh", "/data/w/whole", false),
                                                        complaint("sh", "/data/w/in-flight", false)}));
    EXPECT_TRUE(fake.queue.empty());
    ASSERT_FALSE(fake.batch_flags.empty());
    for (int flags : fake.batch_flags)
        EXPECT_EQ(flags, MSG_DONTWAIT) << "the stop never waits for a record";
    EXPECT_EQ(parts->records.channel, nullptr) << "the partners let go";
}

// Beside another audit daemon its records keep coming after the daemon's
// own have ended: the stop reads a bounded number and ends.
TEST_F(audit_source_test, reading_at_the_stop_is_bounded)
{
    auto another = [] { fake.queue.push_back(record_datagram(AUDIT_USER, stamp + "msg='x'")); };
    another();
    fake.after_take = another;  // never empty

    EXPECT_EQ(manager_stop(*parts).message, nullptr);

    unsigned taken = 0;
    for (unsigned n : fake.batch_sizes)
        taken += n;
    EXPECT_EQ(taken, static_cast<unsigned>(AUDIT_DRAIN_MAX));
    fake.after_take = nullptr;
}

// What the stop reads is its own aftermath: the record of auditing switched
// off (the give-back's own), a removed rule, an overrun of the socket change
// nothing in the kernel (no request is sent: auditing stays off, no rule is
// put back) and end nothing: the writes after them are still reported.
TEST_F(audit_source_test, the_stops_own_records_change_nothing_in_the_kernel)
{
    parts->auditing.status = fake_channel();
    parts->health.auditing = &parts->auditing;  // as the receiver
    fake.queue.push_back(record_datagram(
        AUDIT_CONFIG_CHANGE, stamp + "op=set audit_enabled=0 old=1 auid=0 ses=1 res=1"));
    fake.queue.push_back(failed_receive(ENOBUFS));
    fake.queue.push_back(record_datagram(AUDIT_CONFIG_CHANGE, rule_removed_text(WATCHED)));
    queue_write_of("/data/w/after");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(manager_stop(*parts).message, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quillward: audit_get_reply: No buffer space available\n");

    EXPECT_EQ(caught.lines(), std::vector<std::string>{complaint("sh", "/data/w/after", false)});
    EXPECT_TRUE(fake.sent.empty()) << "a request was sent at the stop";
    EXPECT_FALSE(parts->rules.directories[0].rule_removed);
    EXPECT_FALSE(parts->rules.retry_timer.valid());
    parts->health.auditing = nullptr;
}

// Auditing left on with a receiver that has gone would be worse than the
// exit: the stop says so, and the daemon ends with status 1 (run_daemon).
TEST_F(audit_source_test, refused_hand_back_of_auditing_ends_with_audit_set)
{
    fake.queue.push_back(acknowledgement(-EPERM));
    auditing_state auditing;
    auditing.requests = &parts->channel;
    auditing.status = fake_channel();
    step_failure refused = give_back_auditing(auditing);
    EXPECT_STREQ(refused.message, "AUDIT_SET");
    EXPECT_FALSE(auditing.given_back);
    EXPECT_EXIT(fatal(refused.message, refused.error), ::testing::ExitedWithCode(1),
                "quillward: AUDIT_SET: Operation not permitted\n$");
}

}  // namespace
