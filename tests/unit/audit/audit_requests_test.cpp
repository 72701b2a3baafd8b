// The watch rule and the status records, as the kernel receives them, and the
// kernel's refusals, as the caller receives them.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <sys/syscall.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <string>

#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"
#include "audit/syscall_mask.h"
#include "case_name.h"
#include "fake_kernel.h"

namespace {

TEST(syscall_mask, arm_eabi_numbers_give_the_arm_words)
{
    // open, creat, truncate, ftruncate, truncate64, ftruncate64, openat on 32-bit ARM.
    constexpr int arm_calls[] = {5, 8, 92, 93, 193, 194, 322};
    constexpr syscall_mask mask = mask_of_syscalls(arm_calls);
    syscall_mask expected{};
    expected[0] = 0x00000120;
    expected[2] = 0x30000000;
    expected[6] = 0x00000006;
    expected[10] = 0x00000004;
    for (std::size_t word = 0; word < mask.size(); ++word)
        EXPECT_EQ(mask[word], expected[word]) << "word " << word;
}

TEST(syscall_mask, numbers_outside_the_bitmap_left_out)
{
    constexpr int calls[] = {-1, 0, 31, 32, AUDIT_BITMASK_SIZE * 32 - 1, AUDIT_BITMASK_SIZE * 32};
    syscall_mask mask = mask_of_syscalls(calls);
    syscall_mask expected{};
    expected[0] = 0x80000001;
    expected[1] = 0x00000001;
    expected[AUDIT_BITMASK_SIZE - 1] = 0x80000000;
    EXPECT_EQ(mask, expected);
}

std::set<int> calls_in(const syscall_mask& mask)
{
    std::set<int> calls;
    for (std::size_t word = 0; word < mask.size(); ++word)
        for (int bit = 0; bit < 32; ++bit)
            if (mask[word] & (std::uint32_t{1} << bit))
                calls.insert(static_cast<int>(word) * 32 + bit);
    return calls;
}

// The calls as numbered by the platform's own ABI: open, creat, truncate,
// ftruncate, truncate64, ftruncate64 and openat, where each exists.
TEST(syscall_mask, platform_mask_holds_exactly_the_platform_calls)
{
    std::set<int> listed(watched_syscalls().begin(), watched_syscalls().end());
    EXPECT_EQ(calls_in(watch_rule_mask()), listed);
#if defined(__x86_64__)
    EXPECT_EQ(listed, (std::set<int>{2, 85, 76, 77, 257}));
#elif defined(__arm__) && defined(__ARM_EABI__)
    EXPECT_EQ(listed, (std::set<int>{5, 8, 92, 93, 193, 194, 322}));
#elif defined(__aarch64__)
    EXPECT_EQ(listed, (std::set<int>{45, 46, 56}));
#endif
}

class requests_test : public ::testing::Test {
protected:
    fake_kernel_scope scope;
    audit_channel channel = fake_channel();

    static nlmsghdr header_of(const std::vector<unsigned char>& message)
    {
        nlmsghdr header;
        std::memcpy(&header, message.data(), sizeof header);
        return header;
    }
    template <typename Record>
    static Record payload_of(const std::vector<unsigned char>& message)
    {
        Record record{};
        std::memcpy(&record, message.data() + NLMSG_HDRLEN,
                    std::min(sizeof record, message.size() - NLMSG_HDRLEN));
        return record;
    }
};

void expect_rule_for(const std::string& path, const std::vector<unsigned char>& message)
{
    nlmsghdr header;
    std::memcpy(&header, message.data(), sizeof header);
    // 1040 bytes of record and the path without a zero, rounded up by the channel.
    std::size_t payload = 1040 + path.size();
    EXPECT_EQ(header.nlmsg_len, NLMSG_ALIGN(NLMSG_HDRLEN + payload));
    ASSERT_EQ(message.size(), NLMSG_ALIGN(NLMSG_HDRLEN + payload));

    audit_rule_data rule;
    std::memcpy(&rule, message.data() + NLMSG_HDRLEN, sizeof rule);
    EXPECT_EQ(rule.flags, 4u);   // AUDIT_FILTER_EXIT
    EXPECT_EQ(rule.action, 2u);  // AUDIT_ALWAYS
    EXPECT_EQ(rule.field_count, 2u);
    syscall_mask mask;
    std::memcpy(mask.data(), rule.mask, sizeof rule.mask);
    EXPECT_EQ(mask, watch_rule_mask());
    EXPECT_EQ(rule.fields[0], 107u);  // AUDIT_DIR
    EXPECT_EQ(rule.values[0], path.size());
    EXPECT_EQ(rule.fieldflags[0], 0x40000000u);  // AUDIT_EQUAL
    EXPECT_EQ(rule.fields[1], 106u);             // AUDIT_PERM
    EXPECT_EQ(rule.values[1], 2u);               // AUDIT_PERM_WRITE
    EXPECT_EQ(rule.fieldflags[1], 0x40000000u);
    for (int i = 2; i < AUDIT_MAX_FIELDS; ++i) {
        EXPECT_EQ(rule.fields[i], 0u);
        EXPECT_EQ(rule.values[i], 0u);
        EXPECT_EQ(rule.fieldflags[i], 0u);
    }
    EXPECT_EQ(rule.buflen, path.size());
    std::string buf(reinterpret_cast<const char*>(message.data()) + NLMSG_HDRLEN + 1040, path.size());
    EXPECT_EQ(buf, path);
    for (std::size_t i = NLMSG_HDRLEN + payload; i < message.size(); ++i)
        EXPECT_EQ(message[i], 0) << "padding byte " << i;
}

TEST_F(requests_test, rule_for_data)
{
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(add_watch_rule(channel, "/data"), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_type, AUDIT_ADD_RULE);
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_type, 1011);
    EXPECT_EQ(fake.sent[0].size(), 1064u);  // 16 + 1040 + 5, rounded up
    expect_rule_for("/data", fake.sent[0]);
}

TEST_F(requests_test, no_zero_after_the_path)
{
    // A path of four bytes leaves no room for padding: a zero after it would
    // make the message four bytes longer.
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(add_watch_rule(channel, "/abc"), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].size(), 16u + 1040u + 4u);
    expect_rule_for("/abc", fake.sent[0]);
}

TEST_F(requests_test, rule_deleted_with_the_same_record)
{
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(delete_watch_rule(channel, "/srv/watched dir"), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_type, AUDIT_DEL_RULE);
    expect_rule_for("/srv/watched dir", fake.sent[0]);
}

TEST_F(requests_test, longest_path_accepted_one_more_refused)
{
    std::string longest(8952 - 1040, 'p');
    longest[0] = '/';
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(add_watch_rule(channel, longest), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    expect_rule_for(longest, fake.sent[0]);

    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(add_watch_rule(channel, longest + "p"), -EINVAL);
    EXPECT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(channel.sequence, 1);
}

TEST_F(requests_test, enable_record)
{
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(enable_auditing(channel, 4321), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_type, 1001);  // AUDIT_SET
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_len, 60u);    // 16 + 44
    ASSERT_EQ(fake.sent[0].size(), 60u);
    auto status = payload_of<audit_status>(fake.sent[0]);
    audit_status expected{};
    expected.mask = 0x0d;
    expected.enabled = 1;
    expected.pid = 4321;
    EXPECT_EQ(std::memcmp(&status, &expected, sizeof status), 0);
    EXPECT_EQ(status.mask, 0x0du);
    EXPECT_EQ(status.enabled, 1u);
    EXPECT_EQ(status.pid, 4321u);
    EXPECT_EQ(status.rate_limit, 0u);
}

TEST_F(requests_test, disable_record)
{
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(disable_auditing(channel), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_type, 1001);
    ASSERT_EQ(fake.sent[0].size(), 60u);
    auto status = payload_of<audit_status>(fake.sent[0]);
    audit_status expected{};
    expected.mask = 0x05;
    EXPECT_EQ(std::memcmp(&status, &expected, sizeof status), 0);
    EXPECT_EQ(status.enabled, 0u);
    EXPECT_EQ(status.pid, 0u);
}

// The kernel's refusal comes back to the caller, which decides what is fatal.
struct refusal_case {
    const char* name;
    int (*request)(audit_channel& channel);
    int refusal;
    std::uint16_t type;
};

void PrintTo(const refusal_case& c, std::ostream* out)
{
    *out << c.name;
}

class refused_request : public requests_test, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(refused_request, returned)
{
    const refusal_case& c = GetParam();
    fake.queue.push_back(acknowledgement(c.refusal));
    EXPECT_EQ(c.request(channel), c.refusal);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_type, c.type);
    EXPECT_TRUE(fake.queue.empty());
}

INSTANTIATE_TEST_SUITE_P(
    cases, refused_request,
    ::testing::Values(
        refusal_case{"rule_already_held",
                     [](audit_channel& channel) { return add_watch_rule(channel, "/data"); },
                     -EEXIST, AUDIT_ADD_RULE},
        refusal_case{"no_such_rule",
                     [](audit_channel& channel) { return delete_watch_rule(channel, "/data"); },
                     -ENOENT, AUDIT_DEL_RULE},
        refusal_case{"another_receiver",
                     [](audit_channel& channel) { return enable_auditing(channel, 4321); },
                     -EEXIST, AUDIT_SET},
        refusal_case{"disable_not_permitted",
                     [](audit_channel& channel) { return disable_auditing(channel); }, -EPERM,
                     AUDIT_SET}),
    case_name());

}  // namespace
