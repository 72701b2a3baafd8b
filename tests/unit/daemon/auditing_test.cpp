// Taking kernel auditing over, watching it and giving it back, against the
// canned status of each kernel release: what the daemon asks of the kernel at
// each step and what it records, the backlog wait time only where the kernel
// has one. Nothing older than 5.10 can be booted here; these replies stand
// for 4.19 to 5.9.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "caught_log.h"
#include "common/log.h"
#include "daemon/audit_health.h"
#include "daemon/auditing.h"
#include "daemon/backlog_tuning.h"
#include "case_name.h"
#include "fake_kernel.h"
#include "scratch_directory.h"

namespace {

std::string contents(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

audit_status sent_status(std::size_t i)
{
    audit_status status{};
    const std::vector<unsigned char>& message = fake.sent.at(i);
    std::memcpy(&status, message.data() + NLMSG_HDRLEN,
                std::min(sizeof status, message.size() - NLMSG_HDRLEN));
    return status;
}

// The masks written out: 0x01 enabled, 0x04 pid, 0x08 rate limit, 0x10
// backlog limit, 0x20 backlog wait time.
struct kernel_case {
    const char* name;            // of a release in KERNEL_RELEASES
    std::uint32_t tuning_mask;   // at the take-over, after the claim
    std::uint32_t release_mask;  // at the stop
    const char* recorded;        // the state file while it runs
};

void PrintTo(const kernel_case& c, std::ostream* out)
{
    *out << c.name;
}

class auditing_test : public ::testing::Test {
protected:
    quillward_test::caught_log caught;
    fake_kernel_scope scope;
    quillward_test::scratch_directory scratch;
    std::string state_path = scratch / "audit-state";
    auditing_state auditing;
    audit_channel requests = fake_channel();

    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        log_init(log_channel::standard_streams);
        quillward_test::catch_log(&caught);
        auditing.status.calls = &fake_kernel_calls;
        ASSERT_EQ(auditing_open(auditing), 0);
        auditing.state_directory = scratch.path().c_str();
        auditing.state_path = state_path.c_str();
    }
    void TearDown() override { quillward_test::catch_log(nullptr); }
};

class each_kernel : public auditing_test, public ::testing::WithParamInterface<kernel_case> {
protected:
    const kernel_release& kernel = kernel_named(GetParam().name);
};

TEST_P(each_kernel, takes_over_watches_and_gives_back_what_it_has)
{
    const kernel_case& c = GetParam();
    const bool wait_time = kernel.status_size >= 40;
    const audit_status found = boot_status(kernel, 3);

    // The take-over: the status, the claim, the running settings.
    fake.queue.push_back(status_reply(kernel, found, 1));
    fake.queue.push_back(acknowledgement(0));
    fake.queue.push_back(acknowledgement(0));
    ASSERT_EQ(take_over_auditing(auditing, requests, 4321).message, nullptr);
    EXPECT_TRUE(caught.lines().empty()) << caught.lines().front();
    EXPECT_EQ(auditing.mode, audit_mode::receiver);
    EXPECT_EQ(auditing.kernel.status_size, kernel.status_size);
    ASSERT_EQ(fake.sent.size(), 3u);
    EXPECT_EQ(sent_header(0).nlmsg_type, AUDIT_GET);
    EXPECT_EQ(sent_header(1).nlmsg_type, AUDIT_SET);
    EXPECT_EQ(sent_status(1).mask, 0x04u);
    EXPECT_EQ(sent_status(1).pid, 4321u);
    EXPECT_EQ(sent_header(2).nlmsg_type, AUDIT_SET);
    audit_status running = sent_status(2);
    EXPECT_EQ(running.mask, c.tuning_mask);
    EXPECT_EQ(running.enabled, 1u);
    // The wait of this machine's tick, sent only to a kernel that has one.
    audit_tuning wanted = running_tuning(kernel_tick_nanoseconds());
    bool has_wait = (c.tuning_mask & AUDIT_STATUS_BACKLOG_WAIT_TIME) != 0;
    EXPECT_EQ(running.backlog_limit, RUNNING_BACKLOG_LIMIT);
    EXPECT_EQ(running.backlog_wait_time, has_wait ? wanted.backlog_wait_time : 0u);
    EXPECT_EQ(contents(state_path), c.recorded);

    // The health check: auditing found off is switched on again, enabled
    // alone; the lost count is read where every kernel has it.
    audit_health health;
    health.auditing = &auditing;
    health.known_lost = 3;
    audit_status off = found;
    off.lost = 3;
    fake.queue.push_back(status_reply(kernel, off, 3));
    fake.queue.push_back(acknowledgement(0));
    note_overrun(health);
    ASSERT_EQ(fake.sent.size(), 5u);
    EXPECT_EQ(sent_header(3).nlmsg_type, AUDIT_GET);
    EXPECT_EQ(sent_header(4).nlmsg_type, AUDIT_SET);
    EXPECT_EQ(sent_status(4).mask, 0x01u);
    EXPECT_EQ(sent_status(4).enabled, 1u);
    EXPECT_EQ(caught.lines(), std::vector<std::string>{
                                  "auditing was switched off; it is switched on again"});

    // The stop: off, no receiver, the settings found put back.
    fake.queue.push_back(acknowledgement(0));
    ASSERT_EQ(give_back_auditing(auditing).message, nullptr);
    ASSERT_EQ(fake.sent.size(), 6u);
    audit_status release = sent_status(5);
    EXPECT_EQ(release.mask, c.release_mask);
    EXPECT_EQ(release.enabled, 0u);
    EXPECT_EQ(release.pid, 0u);
    EXPECT_EQ(release.rate_limit, 0u);
    EXPECT_EQ(release.backlog_limit, 64u);
    EXPECT_EQ(release.backlog_wait_time, wait_time ? 15000u : 0u);
    EXPECT_NE(access(state_path.c_str(), F_OK), 0) << "the record removed at the stop";
}

constexpr const char* WITH_WAIT = "pid=4321 rate_limit=0 backlog_limit=64 backlog_wait_time=15000\n";
constexpr const char* WITHOUT_WAIT = "pid=4321 rate_limit=0 backlog_limit=64\n";

INSTANTIATE_TEST_SUITE_P(
    cases, each_kernel,
    ::testing::Values(kernel_case{"before_3_14", 0x19, 0x1d, WITHOUT_WAIT},
                      kernel_case{"version_only", 0x19, 0x1d, WITHOUT_WAIT},
                      kernel_case{"3_14_to_4_2", 0x39, 0x3d, WITH_WAIT},
                      kernel_case{"4_19", 0x39, 0x3d, WITH_WAIT},
                      kernel_case{"5_4", 0x39, 0x3d, WITH_WAIT},
                      kernel_case{"5_9", 0x39, 0x3d, WITH_WAIT},
                      kernel_case{"5_10", 0x39, 0x3d, WITH_WAIT},
                      kernel_case{"6_1", 0x39, 0x3d, WITH_WAIT},
                      kernel_case{"later", 0x39, 0x3d, WITH_WAIT}),
    case_name());

// The settings a killed daemon recorded (this process stands for it: alive,
// but no quillward) are taken when they hold what the kernel has; a record
// without the wait time on a kernel with one is not the kernel's whole
// setting and is passed over for what the kernel holds.
struct recorded_case {
    const char* name;
    const char* kernel;
    const char* recorded;  // after "pid=N "
    std::uint32_t backlog_limit;
    std::uint32_t backlog_wait_time;
};

void PrintTo(const recorded_case& c, std::ostream* out)
{
    *out << c.name;
}

class recorded_settings : public auditing_test,
                          public ::testing::WithParamInterface<recorded_case> {};

TEST_P(recorded_settings, put_back_at_the_stop)
{
    const recorded_case& c = GetParam();
    const kernel_release& kernel = kernel_named(c.kernel);
    {
        std::ofstream file(state_path);
        file << "pid=" << getpid() << ' ' << c.recorded << '\n';
    }
    fake.queue.push_back(status_reply(kernel, boot_status(kernel), 1));
    fake.queue.push_back(acknowledgement(0));
    fake.queue.push_back(acknowledgement(0));
    ASSERT_EQ(take_over_auditing(auditing, requests, 4321).message, nullptr);
    fake.queue.push_back(acknowledgement(0));
    ASSERT_EQ(give_back_auditing(auditing).message, nullptr);
    ASSERT_EQ(fake.sent.size(), 4u);
    audit_status release = sent_status(3);
    EXPECT_EQ(release.backlog_limit, c.backlog_limit);
    EXPECT_EQ(release.backlog_wait_time, c.backlog_wait_time);
}

INSTANTIATE_TEST_SUITE_P(
    cases, recorded_settings,
    ::testing::Values(
        recorded_case{"with_wait_time_on_4_19", "4_19",
                      "rate_limit=0 backlog_limit=320 backlog_wait_time=100", 320, 100},
        recorded_case{"without_wait_time_on_4_19_passed_over", "4_19",
                      "rate_limit=0 backlog_limit=320", 64, 15000},
        recorded_case{"without_wait_time_before_3_14", "before_3_14",
                      "rate_limit=0 backlog_limit=320", 320, 0},
        recorded_case{"wait_time_before_3_14_not_put_back", "before_3_14",
                      "rate_limit=0 backlog_limit=320 backlog_wait_time=100", 320, 0}),
    case_name());

// What the take-over could not do is returned, never ended on: the manager
// takes down what was built and the daemon ends. Each leaves the kernel as
// found: nothing changed, or, when the settings change was refused half-way,
// the receiver and the settings given back before the failure is returned.
struct take_over_failure_case {
    const char* name;
    int claim_error;   // the claim's acknowledgement (0: taken)
    int tuning_error;  // the settings change's, when the claim was taken
    const char* message;
    int error;
    std::size_t sent;  // requests sent in all
};

void PrintTo(const take_over_failure_case& c, std::ostream* out)
{
    *out << c.name;
}

class take_over_failure : public auditing_test,
                          public ::testing::WithParamInterface<take_over_failure_case> {};

TEST_P(take_over_failure, is_returned_with_the_kernel_as_found)
{
    const take_over_failure_case& c = GetParam();
    const kernel_release& kernel = kernel_named("6_1");
    fake.queue.push_back(status_reply(kernel, boot_status(kernel), 1));  // no receiver
    fake.queue.push_back(acknowledgement(c.claim_error));
    if (c.claim_error == 0) {
        fake.queue.push_back(acknowledgement(c.tuning_error));
        fake.queue.push_back(acknowledgement(0));  // the give-back
    }
    step_failure failed = take_over_auditing(auditing, requests, 4321);
    EXPECT_STREQ(failed.message, c.message);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_FALSE(failed.of_the_loop);
    ASSERT_EQ(fake.sent.size(), c.sent);
    if (c.claim_error == 0) {
        audit_status release = sent_status(c.sent - 1);
        EXPECT_EQ(release.enabled, 0u);
        EXPECT_EQ(release.pid, 0u);
        EXPECT_EQ(release.backlog_limit, 64u);
    }
    EXPECT_NE(access(state_path.c_str(), F_OK), 0) << "no record left";
    EXPECT_FALSE(auditing.given_back);
}

INSTANTIATE_TEST_SUITE_P(
    failures, take_over_failure,
    ::testing::Values(
        // EEXIST with no live receiver named: not another audit daemon's slot.
        take_over_failure_case{"claim_refused", -EEXIST, 0, "AUDIT_SET", EEXIST, 2},
        take_over_failure_case{"claim_not_permitted", -EPERM, 0, "AUDIT_SET", EPERM, 2},
        take_over_failure_case{"settings_refused_half_way", 0, -EINVAL, "AUDIT_SET", EINVAL, 4}),
    case_name());

TEST_F(auditing_test, unreadable_status_is_returned_as_audit_get)
{
    fake.queue.push_back(acknowledgement(-EPERM));
    step_failure failed = take_over_auditing(auditing, requests, 4321);
    EXPECT_STREQ(failed.message, "AUDIT_GET");
    EXPECT_EQ(failed.error, EPERM);
    EXPECT_EQ(fake.sent.size(), 1u);
}

}  // namespace
