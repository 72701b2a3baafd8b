// The rule keeper against the fake kernel: a rule the kernel removed is
// installed again once its directory is back, said only when the kernel took
// it, and tried again at the next check when the kernel refused it; at a
// change of the mounts the mounts below each directory whose rule is in are
// added to its rules. The checks' timer is on a clock the test moves.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <poll.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/event_scheduler.h"
#include "common/log.h"
#include "daemon/new_mounts.h"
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
        for (int i = 0; i < WATCH_RULES_MAX; ++i)
            fake.queue.push_back(acknowledgement(0));
        ASSERT_EQ(install_watch_rules(keeper, receiver, scheduler, operands, 1).message, nullptr);
        fake.queue.clear();  // acknowledgements the kernel's ABI count left over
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

// The mount table is opened before the first rule, and waited on for its
// changes; at one, each directory whose rule is in has its new mounts
// added, through the status channel.
TEST_F(watch_rules_test, new_mounts_added_for_each_directory_whose_rule_is_in)
{
    ASSERT_TRUE(keeper.mount_table.valid()) << "opened by the installation";
    EXPECT_EQ(watch_new_mounts(keeper), 0);
    EXPECT_TRUE(keeper.mount_source.priority);

    fake.queue.push_back(acknowledgement(0));
    std::size_t sent_before = fake.sent.size();
    caught.clear();
    add_new_mounts_below_watched(keeper);
    ASSERT_EQ(fake.sent.size(), sent_before + 1);
    const std::vector<unsigned char>& sent = fake.sent.back();
    nlmsghdr header;
    std::memcpy(&header, sent.data(), sizeof header);
    EXPECT_EQ(header.nlmsg_type, AUDIT_MAKE_EQUIV);
    const std::string both = dir.path() + dir.path();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.data()) + NLMSG_HDRLEN + 8, both.size()),
              both);
    EXPECT_EQ(caught.debug_lines,
              std::vector<std::string>{"mounts changed: watching the mounts below " + dir.path() + "\n"});
    EXPECT_TRUE(fake.queue.empty());

    // A directory whose rule the kernel removed is left to the rule check.
    note_config_change(keeper, removed_text());
    add_new_mounts_below_watched(keeper);
    EXPECT_EQ(fake.sent.size(), sent_before + 1);

    stop_watching_new_mounts(keeper);
    EXPECT_FALSE(keeper.mount_table.valid());
}

}  // namespace
