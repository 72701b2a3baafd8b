// The rule keeper against the fake kernel: a rule the kernel removed is
// installed again once its directory is back, said only when the kernel took
// it, and tried again at the next check when the kernel refused it. The
// checks' timer is on a clock the test moves.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <poll.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/event_scheduler.h"
#include "common/log.h"
#include "daemon/watch_rules.h"
#include "caught_log.h"
#include "fake_clock.h"
#include "fake_kernel.h"
#include "scratch_directory.h"

namespace {

class watch_rules_test : public ::testing::Test {
protected:
    quillward_test::caught_log caught;
    fake_kernel_scope kernel;
    quillward_test::scratch_directory dir;
    quillward_test::fake_clock clock;
    event_scheduler scheduler;
    audit_channel receiver = fake_channel();
    audit_channel status = fake_channel();
    rule_keeper keeper;

    void SetUp() override
    {
        log_init(log_channel::standard_streams);
        quillward_test::catch_log(&caught);
        ASSERT_TRUE(dir.ok());
        scheduler.clock = &clock.clock;
        ASSERT_EQ(scheduler_open(scheduler), 0);
        char* operands[] = {const_cast<char*>(dir.path().c_str())};
        watch_rule rules[WATCH_RULES_MAX];
        int rule_count = kernel_watch_rules(rules);
        for (int i = 0; i < rule_count; ++i)
            fake.queue.push_back(acknowledgement(0));
        // No rule of a release before the key is there.
        for (int i = 0; i < rule_count; ++i)
            fake.queue.push_back(acknowledgement(-ENOENT));
        ASSERT_EQ(install_watch_rules(keeper, receiver, scheduler, operands, 1).message, nullptr);
        ASSERT_TRUE(fake.queue.empty());
        ASSERT_TRUE(caught.lines().empty()) << caught.lines()[0];
        keep_rules_through(keeper, status);
    }
    void TearDown() override
    {
        release_watch_rules(keeper);
        quillward_test::catch_log(nullptr);
    }

    std::string removed_text() const
    {
        return "audit(1798052417.358:4242): auid=4294967295 ses=4294967295 op=remove_rule dir=\"" +
               dir.path() + "\" key=(null) list=4 res=1";
    }

    // Waits (up to 3 s of the test's clock) for the once-a-second check and
    // runs it.
    void run_check()
    {
        ASSERT_TRUE(keeper.retry_timer.valid());
        pollfd timer{keeper.retry_timer.get(), POLLIN, 0};
        for (int waited = 0; poll(&timer, 1, 0) != 1; waited += 10) {
            ASSERT_LT(waited, 3000) << "the check did not come";
            clock.advance_ms(10);
        }
        ASSERT_GE(scheduler_dispatch(scheduler, nullptr), 1);
    }

    std::string installed_again() const { return "watch rule for '" + dir.path() + "' installed again"; }
};

// The rules go in with the key first; then the same rules without it, as a
// release before the key left them in the kernel, are deleted: until then
// they would match first and keep the key off the records.
TEST_F(watch_rules_test, keyed_rules_in_before_unkeyed_ones_go)
{
    const std::size_t count = static_cast<std::size_t>(keeper.rule_count);
    ASSERT_EQ(fake.sent.size(), 2 * count);
    for (std::size_t i = 0; i < fake.sent.size(); ++i) {
        const std::vector<unsigned char>& message = fake.sent[i];
        nlmsghdr header;
        std::memcpy(&header, message.data(), sizeof header);
        audit_rule_data rule;
        std::memcpy(&rule, message.data() + NLMSG_HDRLEN, sizeof rule);
        bool added = i < count;
        EXPECT_EQ(header.nlmsg_type, added ? AUDIT_ADD_RULE : AUDIT_DEL_RULE) << i;
        std::size_t key = added ? WATCH_RULE_KEY.size() : 0;
        EXPECT_EQ(rule.buflen, dir.path().size() + key) << i;
        EXPECT_EQ(rule.fields[rule.field_count - 1], added ? AUDIT_FILTERKEY : AUDIT_PERM) << i;
    }
}

// The directory is there again when the check comes, but removed again before
// the kernel looks: the kernel refuses the rule. A record of some other call
// queued ahead of the refusal must not pass for the kernel's acceptance.
TEST_F(watch_rules_test, refused_re_add_is_not_said_and_is_tried_again)
{
    note_config_change(keeper, removed_text());
    ASSERT_EQ(caught.lines().size(), 1u);
    EXPECT_NE(caught.lines()[0].find("removed by the kernel"), std::string::npos);
    EXPECT_EQ(keeper.channel, &status);

    fake.queue.push_back(record_datagram(
        AUDIT_SYSCALL, "audit(1798052418.001:4243): arch=c000003e syscall=257 success=yes"));
    fake.queue.push_back(acknowledgement(-ENOENT));
    std::size_t sent_before = fake.sent.size();
    run_check();
    EXPECT_EQ(fake.sent.size(), sent_before + 1) << "the first refusal ends the attempt";
    EXPECT_EQ(caught.lines().size(), 1u) << caught.lines().back();
    EXPECT_TRUE(fake.queue.empty()) << "the refusal was left for the record reader";
    EXPECT_TRUE(keeper.directories[0].rule_removed);

    for (int i = 0; i < keeper.rule_count; ++i)
        fake.queue.push_back(acknowledgement(0));
    run_check();
    EXPECT_EQ(fake.sent.size(), sent_before + 1 + static_cast<std::size_t>(keeper.rule_count));
    ASSERT_EQ(caught.lines().size(), 2u);
    EXPECT_EQ(caught.lines()[1], installed_again());
    EXPECT_FALSE(keeper.directories[0].rule_removed);
}

// A rule the kernel holds already (EEXIST) counts as installed.
TEST_F(watch_rules_test, re_add_of_a_rule_already_held_is_said_once)
{
    note_config_change(keeper, removed_text());
    for (int i = 0; i < keeper.rule_count; ++i)
        fake.queue.push_back(acknowledgement(-EEXIST));
    run_check();
    ASSERT_EQ(caught.lines().size(), 2u);
    EXPECT_EQ(caught.lines()[1], installed_again());
    EXPECT_TRUE(fake.queue.empty());
}

}  // namespace
