// The health watch against the fake kernel: loss warnings spaced out with
// nothing lost from the count, and auditing switched off behind the
// daemon's back switched on again with the one who did it named.
#include <gtest/gtest.h>
#include <linux/audit.h>

#include <time.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/audit_health.h"
#include "caught_log.h"
#include "case_name.h"
#include "fake_kernel.h"

namespace {

// The kernel's answer to the status query of `sequence`.
canned_datagram status_answer(std::uint32_t sequence, std::uint32_t lost, std::uint32_t enabled)
{
    audit_status status{};
    status.lost = lost;
    status.enabled = enabled;
    std::string bytes(sizeof status, '\0');
    std::memcpy(bytes.data(), &status, sizeof status);
    canned_datagram datagram = record_datagram(AUDIT_GET, bytes);
    nlmsghdr header;
    std::memcpy(&header, datagram.bytes.data(), sizeof header);
    header.nlmsg_len = NLMSG_HDRLEN + sizeof status;
    header.nlmsg_seq = sequence;
    std::memcpy(datagram.bytes.data(), &header, sizeof header);
    return datagram;
}

const std::string disabled_record =
    "audit(1798052417.358:4242): op=set audit_enabled=0 old=1 auid=4294967295 "
    "ses=4294967295 res=1";
const std::string its_syscall =
    "audit(1798052417.358:4242): arch=c000003e syscall=44 success=yes exit=60 ppid=1 pid=321 "
    "auid=4294967295 uid=0 comm=\"auditctl\" exe=\"/usr/sbin/auditctl\" key=(null)";

class health_test : public ::testing::Test {
protected:
    quillward_test::caught_log caught;
    fake_kernel_scope scope;
    auditing_state auditing;
    audit_health health;

    void SetUp() override
    {
        log_init(log_channel::standard_streams);
        quillward_test::catch_log(&caught);
        auditing.status = fake_channel();
        health.auditing = &auditing;
        health.known_lost = 10;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        health.known_at = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    void TearDown() override { quillward_test::catch_log(nullptr); }
};

// At the stop the losses held back by the pause are warned about at once, so
// that the warnings add up to every record lost while the daemon ran.
TEST_F(health_test, losses_held_back_are_warned_at_the_stop)
{
    fake.queue.push_back(status_answer(1, 15, 1));
    note_overrun(health);
    fake.queue.push_back(status_answer(2, 20, 1));
    note_overrun(health);  // within the period: held back
    ASSERT_EQ(caught.lines().size(), 1u);
    fake.queue.push_back(status_answer(3, 21, 0));  // auditing given back already
    auditing.given_back = true;
    audit_health_finish(health);
    ASSERT_EQ(caught.lines().size(), 2u);
    EXPECT_EQ(caught.lines()[1], "kernel dropped 6 audit records in the last 1 s: writes in that time "
                                 "may not be reported");

    fake.queue.push_back(status_answer(4, 21, 0));
    audit_health_finish(health);  // nothing new: nothing said
    EXPECT_EQ(caught.lines().size(), 2u);

    auditing.mode = audit_mode::beside;  // the other receiver's count is not ours
    audit_health_finish(health);
    EXPECT_EQ(caught.lines().size(), 2u);
    EXPECT_TRUE(fake.queue.empty());
}

// After a start that failed at the take-over, or a give-back the kernel
// refused, the count is not the daemon's to account for: no last look.
TEST_F(health_test, no_last_look_unless_auditing_was_given_back)
{
    fake.queue.push_back(status_answer(1, 15, 0));
    audit_health_finish(health);
    EXPECT_TRUE(caught.lines().empty());
    EXPECT_EQ(fake.queue.size(), 1u) << "the status was queried";
}

TEST_F(health_test, losses_are_warned_at_most_every_period_and_all_counted)
{
    fake.queue.push_back(status_answer(1, 15, 1));
    note_overrun(health);
    fake.queue.push_back(status_answer(2, 20, 1));
    note_overrun(health);  // within the period: held back
    ASSERT_EQ(caught.lines().size(), 1u);
    EXPECT_EQ(caught.lines()[0], "kernel dropped 5 audit records in the last 1 s: writes in that time "
                          "may not be reported");

    health.warned_at -= HEALTH_PERIOD_SECONDS;  // the period has passed
    health.known_at -= 7;
    fake.queue.push_back(status_answer(3, 22, 1));
    note_overrun(health);
    ASSERT_EQ(caught.lines().size(), 2u);
    // The five held back come with the two after them, over the longer span.
    EXPECT_EQ(caught.lines()[1], "kernel dropped 7 audit records in the last 7 s: writes in that time "
                          "may not be reported");

    fake.queue.push_back(status_answer(4, 22, 1));
    note_overrun(health);  // nothing new
    EXPECT_EQ(caught.lines().size(), 2u);
}

// auditctl --reset-lost sets the kernel's count back to zero: a count below
// the last one read is a new start, never a loss of nearly 2^32 records.
struct reset_case {
    const char* name;
    std::uint32_t after_reset;  // the count read after the reset (known before: 10)
    std::vector<std::string> warned;
};

void PrintTo(const reset_case& c, std::ostream* out)
{
    *out << c.name;
}

class lost_count_reset : public health_test, public ::testing::WithParamInterface<reset_case> {};

TEST_P(lost_count_reset, is_not_a_loss)
{
    const reset_case& c = GetParam();
    auditing.kernel.feature_bitmap = AUDIT_FEATURE_BITMAP_ALL;
    fake.queue.push_back(status_answer(1, c.after_reset, 1));
    note_overrun(health);
    EXPECT_EQ(caught.lines(), c.warned);
    EXPECT_EQ(health.known_lost, c.after_reset);

    // Losses after the reset are counted from the count it left.
    health.warned_at -= HEALTH_PERIOD_SECONDS;
    fake.queue.push_back(status_answer(2, c.after_reset + 3, 1));
    note_overrun(health);
    ASSERT_EQ(caught.lines().size(), c.warned.size() + 1);
    EXPECT_EQ(caught.lines().back(), "kernel dropped 3 audit records in the last 1 s: writes in "
                                     "that time may not be reported");
}

INSTANTIATE_TEST_SUITE_P(
    cases, lost_count_reset,
    ::testing::Values(
        reset_case{"to_zero", 0, {}},
        reset_case{"then_losses_before_the_read",
                   4,
                   {"kernel dropped 4 audit records in the last 1 s: writes in that time may not "
                    "be reported"}}),
    case_name());

// Another program reset the count (auditctl --reset-lost, on kernels that
// have AUDIT_STATUS_LOST): what it holds now was lost since. On a kernel
// without the reset a lower count can only have wrapped.
TEST_F(health_test, count_reset_by_another_program_counts_from_zero)
{
    auditing.kernel.feature_bitmap = AUDIT_FEATURE_BITMAP_ALL;
    fake.queue.push_back(status_answer(1, 4, 1));
    note_overrun(health);
    EXPECT_EQ(caught.lines(), std::vector<std::string>{
                                  "kernel dropped 4 audit records in the last 1 s: writes in that "
                                  "time may not be reported"});
    EXPECT_EQ(health.known_lost, 4u);
}

TEST_F(health_test, count_below_the_known_on_a_kernel_without_reset_has_wrapped)
{
    auditing.kernel.feature_bitmap = 2;  // 3.14 to 4.2: a version number, no reset
    fake.queue.push_back(status_answer(1, 4, 1));
    note_overrun(health);
    EXPECT_EQ(caught.lines(), std::vector<std::string>{
                                  "kernel dropped 4294967290 audit records in the last 1 s: writes "
                                  "in that time may not be reported"});
}

// Beside another receiver the kernel's count says nothing of the multicast
// copy: the events whose serials never came are warned about, counted once
// a status query has passed them twice, and only beside.
TEST_F(health_test, events_missed_by_the_multicast_copy_are_warned_with_their_number)
{
    auditing.mode = audit_mode::beside;
    health.known_lost = 15;
    health.missed_known_at = health.known_at;
    for (int serial : {100, 100, 101, 105, 105, 106})
        note_multicast_record(health, "audit(1798052417.358:" + std::to_string(serial) + "): x");
    fake.queue.push_back(status_answer(1, 15, 1));
    note_overrun(health);  // 102 to 104 may still come
    EXPECT_TRUE(caught.lines().empty());
    note_multicast_record(health, "audit(1798052417.358:103): x");
    health.records_seen = false;
    fake.queue.push_back(status_answer(2, 15, 1));
    note_overrun(health);
    EXPECT_EQ(caught.lines(), std::vector<std::string>{
                                  "the kernel's multicast copy missed 2 audit events in the last "
                                  "1 s: writes in that time may not be reported"});
    EXPECT_FALSE(health.records_seen) << "every serial settled: no query owed";

    auditing.mode = audit_mode::receiver;
    note_multicast_record(health, "audit(1798052417.358:200): x");
    fake.queue.push_back(status_answer(3, 15, 1));
    note_overrun(health);
    fake.queue.push_back(status_answer(4, 15, 1));
    note_overrun(health);
    EXPECT_EQ(caught.lines().size(), 1u) << "the receiver's stream is counted by the kernel";
}

TEST_F(health_test, switched_off_is_switched_on_at_once_and_who_did_it_named)
{
    fake.queue.push_back(acknowledgement(0));
    note_status_record(health, AUDIT_CONFIG_CHANGE, disabled_record);
    ASSERT_EQ(fake.sent.size(), 1u);
    audit_status sent{};
    std::memcpy(&sent, fake.sent[0].data() + NLMSG_HDRLEN, sizeof sent);
    EXPECT_EQ(sent.mask, static_cast<std::uint32_t>(AUDIT_STATUS_ENABLED));
    EXPECT_EQ(sent.enabled, 1u);
    EXPECT_TRUE(caught.lines().empty()) << "named once the system-call record is in";

    note_status_record(health, AUDIT_SYSCALL, its_syscall);
    EXPECT_EQ(caught.lines(), std::vector<std::string>{
                           "auditing was switched off by auditctl (pid 321); it is switched on again"});
    note_status_record(health, AUDIT_EOE, "audit(1798052417.358:4242): ");
    EXPECT_EQ(caught.lines().size(), 1u);
}

TEST_F(health_test, switched_off_beside_another_receiver_is_only_warned_about)
{
    auditing.mode = audit_mode::beside;
    note_status_record(health, AUDIT_CONFIG_CHANGE, disabled_record);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(caught.lines(), std::vector<std::string>{
                           "auditing was switched off: no write is reported until it is on again"});
}

TEST_F(health_test, switched_on_again_is_not_taken_for_switched_off)
{
    note_status_record(health, AUDIT_CONFIG_CHANGE,
                       "audit(1798052417.360:4243): op=set audit_enabled=1 old=0 "
                       "auid=4294967295 ses=4294967295 res=1");
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_TRUE(caught.lines().empty());
}

}  // namespace
