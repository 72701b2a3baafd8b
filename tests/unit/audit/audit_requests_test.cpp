// The watch rule and the status records, as the kernel receives them, and the
// kernel's refusals, as the caller receives them.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <sys/syscall.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"
#include "audit/abi/abi.h"
#include "audit/syscall_mask.h"
#include "case_name.h"
#include "fake_kernel.h"

namespace {

// The mask is one bit per call number: number n sits in word n / 32 at bit n % 32. So 92 and 93
// are bits 28 and 29 of word 2, which makes 0x30000000, and 322 is bit 2 of word 10.
TEST(syscall_mask, arm_eabi_numbers_give_the_arm_words)
{
    // open, creat, truncate, ftruncate, truncate64, ftruncate64, openat on 32-bit ARM.
    constexpr syscall_mask mask = mask_of_syscalls({5, 8, 92, 93, 193, 194, 322});
    syscall_mask expected{};
    expected[0] = 0x00000120;
    expected[2] = 0x30000000;
    expected[6] = 0x00000006;
    expected[10] = 0x00000004;
    for (std::size_t word = 0; word < mask.size(); ++word)
        EXPECT_EQ(mask[word], expected[word]) << "word " << word;
}

// The edges of the bitmap: 0 and 31 are the two ends of word 0, 32 opens word 1, and
// AUDIT_BITMASK_SIZE * 32 - 1 is the top bit of the last word. The -1 and the number one past the
// end must be dropped without setting a bit elsewhere, which comparing the whole array would
// reveal.
TEST(syscall_mask, numbers_outside_the_bitmap_left_out)
{
    syscall_mask mask =
        mask_of_syscalls({-1, 0, 31, 32, AUDIT_BITMASK_SIZE * 32 - 1, AUDIT_BITMASK_SIZE * 32});
    syscall_mask expected{};
    expected[0] = 0x80000001;
    expected[1] = 0x00000001;
    expected[AUDIT_BITMASK_SIZE - 1] = 0x80000000;
    EXPECT_EQ(mask, expected);
}

// The reverse of mask_of_syscalls: word 10, bit 2 gives back 10 * 32 + 2 = 322. Turning a mask
// into a set lets a failure print call numbers instead of hex words.
std::set<int> calls_in(const syscall_mask& mask)
{
    std::set<int> calls;
    for (std::size_t word = 0; word < mask.size(); ++word)
        for (int bit = 0; bit < 32; ++bit)
            if (mask[word] & (std::uint32_t{1} << bit))
                calls.insert(static_cast<int>(word) * 32 + bit);
    return calls;
}

// Each ABI's watched calls, by numbers written down here from the kernel's
// tables: open, creat, truncate, ftruncate, truncate64, ftruncate64, openat,
// openat2, where each exists.
struct abi_case {
    const char* name;
    const syscall_abi* abi;
    const char* auditctl_name;
    std::uint32_t arch;
    // Must include 437, which the test erases to get the set expected without openat2.
    std::set<int> calls;  // openat2 last
};

// GoogleTest finds PrintTo by the argument's namespace, so it has to stay beside the type. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const abi_case& c, std::ostream* out)
{
    *out << c.name;
}

// The ARM tables are there in every build, while the two x86 ones are pointers that may be null,
// so their cases join only after a check. The number of tests therefore depends on the platform.
std::vector<abi_case> abi_cases()
{
    std::vector<abi_case> cases = {
        {"aarch64", &abi_aarch64, "aarch64", AUDIT_ARCH_AARCH64, {45, 46, 56, 437}},
        {"arm", &abi_arm, "arm", AUDIT_ARCH_ARM, {5, 8, 92, 93, 193, 194, 322, 437}},
    };
    if (abi_x86_64 != nullptr)
        cases.push_back({"x86_64", abi_x86_64, "x86_64", AUDIT_ARCH_X86_64,
                         {2, 85, 76, 77, 257, 437}});
    if (abi_i386 != nullptr)
        cases.push_back({"i386", abi_i386, "i386", AUDIT_ARCH_I386,
                         {5, 8, 92, 93, 193, 194, 295, 437}});
    return cases;
}

class abi_numbers : public ::testing::TestWithParam<abi_case> {};

TEST_P(abi_numbers, rule_masks_hold_exactly_the_abis_calls)
{
    const abi_case& c = GetParam();
    EXPECT_STREQ(c.abi->name, c.auditctl_name);
    EXPECT_EQ(c.abi->arch, c.arch);
    // The copy is needed because the parameter is const and the full set is still compared below.
    std::set<int> without_openat2 = c.calls;
    without_openat2.erase(437);
    EXPECT_EQ(calls_in(watch_rule_mask(*c.abi, true)), c.calls);
    EXPECT_EQ(calls_in(watch_rule_mask(*c.abi, false)), without_openat2);
    // Compares addresses, not contents: for the architecture the tests are built for, the lookup
    // must give abi_native itself and not the equal-numbered table of the case. An arm64 build
    // thus expects &abi_native for the aarch64 row and &abi_arm for the arm row.
    EXPECT_EQ(&abi_of_arch(c.arch), c.abi->arch == abi_native.arch ? &abi_native : c.abi);
    EXPECT_EQ(watched_call_of(*c.abi, 437), watched_call::openat2);
}

INSTANTIATE_TEST_SUITE_P(abis, abi_numbers, ::testing::ValuesIn(abi_cases()), case_name());

// A plain TEST takes only the suite's name and not the fixture class above, so it runs once and
// has no parameter. The expected set comes from the compiler's own headers instead of from
// written-down numbers.
TEST(abi_numbers, native_is_the_platforms_own)
{
    // openat stands without a guard; the others are added only where the headers define them,
    // since newer ABIs such as arm64 have no open or creat, and the truncate64 pair belongs to
    // 32-bit ones.
    std::set<int> native = {__NR_openat};
#ifdef __NR_open
    native.insert(__NR_open);
#endif
#ifdef __NR_creat
    native.insert(__NR_creat);
#endif
#ifdef __NR_truncate
    native.insert(__NR_truncate);
#endif
#ifdef __NR_ftruncate
    native.insert(__NR_ftruncate);
#endif
#ifdef __NR_truncate64
    native.insert(__NR_truncate64);
#endif
#ifdef __NR_ftruncate64
    native.insert(__NR_ftruncate64);
#endif
    EXPECT_EQ(calls_in(watch_rule_mask(abi_native, false)), native);
    EXPECT_EQ(&abi_of_arch(0), &abi_native) << "an unknown arch reads as the daemon's own";
    EXPECT_EQ(&abi_of_arch(0x12345678), &abi_native);
}

// An ABI whose audit architecture or table the build lacks gets no rule:
// one naming an architecture of 0 would match no call at all.
struct support_case {
    const char* name;
    // Held by value, so a row can pair a made-up name and architecture with a borrowed table. An
    // empty watched_numbers{} stands for a missing table.
    syscall_abi abi;
    bool supported;
};

void PrintTo(const support_case& c, std::ostream* out)
{
    *out << c.name;
}

const support_case SUPPORT_CASES[] = {
    {"unknown_architecture", {"ppc64le", 0, abi_aarch64.numbers}, false},
    {"architecture_without_a_table", {"s390x", AUDIT_ARCH_S390X, watched_numbers{}}, false},
    // The generic table's numbers, as a riscv64 build has them.
    {"architecture_with_its_table", {"riscv64", AUDIT_ARCH_RISCV64, abi_aarch64.numbers}, true},
};

class abi_support : public ::testing::TestWithParam<support_case> {};

// Checks that abi_supported and kernel_watch_rules agree: an ABI the first turns down gets a count
// of 0 from the second.
TEST_P(abi_support, rules_only_for_an_architecture_with_a_table)
{
    const support_case& c = GetParam();
    EXPECT_EQ(abi_supported(c.abi), c.supported);
    // The caller supplies the room, WATCH_RULES_MAX entries, and the count returned says how many
    // of them were filled.
    watch_rule rules[WATCH_RULES_MAX];
    int count = kernel_watch_rules(rules, c.abi);
    if (!c.supported) {
        EXPECT_EQ(count, 0);
        // With a count of 0 there is no first rule to look at.
        return;
    }
    ASSERT_GE(count, 1);
    // The rule points at the very ABI passed in and keeps no copy, so that ABI must outlive the
    // rules made from it. Here it lives in the test's parameter.
    EXPECT_EQ(rules[0].abi, &c.abi) << "the daemon's own ABI first";
}

INSTANTIATE_TEST_SUITE_P(abis, abi_support, ::testing::ValuesIn(SUPPORT_CASES), case_name());

TEST(abi_support, every_build_of_the_tests_is_supported)
{
    EXPECT_TRUE(abi_supported(abi_native)) << abi_native.name;
}

// The table of 32-bit ARM numbers, used where no ARM header is at hand (the
// arm64 build), against the ARM cross compiler's own header.
TEST(abi_numbers, arm_table_matches_the_arm_header)
{
    const char* header = "/usr/arm-linux-gnueabihf/include/asm/unistd-eabi.h";
    std::ifstream in(header);
    if (!in) {
        // A missing header is a failure where CI is set, so the comparison cannot silently drop
        // out there; on a developer's machine it only skips.
        if (std::getenv("CI") != nullptr)
            FAIL() << header << " is missing (scripts/install-deps.sh --cross installs it)";
        GTEST_SKIP() << header << " not installed";
    }
    std::map<std::string, int> numbers;
    for (std::string line; std::getline(in, line);) {
        char name[64];
        int number;
        // Only lines giving a number relative to __NR_SYSCALL_BASE yield both fields; others are
        // passed over. "#define __NR_open (__NR_SYSCALL_BASE + 5)" stores open as 5. The width 63
        // leaves room for the closing zero in name.
        if (std::sscanf(line.c_str(), "#define __NR_%63s (__NR_SYSCALL_BASE + %d)", name, &number) == 2)
            numbers[name] = number;
    }
    const watched_numbers& n = abi_arm.numbers;
    // at() throws for a name the header did not give, which fails the test; operator[] would
    // quietly supply 0.
    EXPECT_EQ(n.open, numbers.at("open"));
    EXPECT_EQ(n.creat, numbers.at("creat"));
    EXPECT_EQ(n.truncate, numbers.at("truncate"));
    EXPECT_EQ(n.ftruncate, numbers.at("ftruncate"));
    EXPECT_EQ(n.truncate64, numbers.at("truncate64"));
    EXPECT_EQ(n.ftruncate64, numbers.at("ftruncate64"));
    EXPECT_EQ(n.openat, numbers.at("openat"));
    EXPECT_EQ(n.openat2, numbers.at("openat2"));
}

// Common ground of the request tests: replies are put in fake.queue before a call, and what the
// call sent is read from fake.sent afterwards.
class requests_test : public ::testing::Test {
protected:
    // Declared before channel, so it is set up first and torn down last.
    fake_kernel_scope scope;
    audit_channel channel = fake_channel();

    // Copies the header out, because a vector of bytes holds no nlmsghdr object that could be read
    // in place.
    static nlmsghdr header_of(const std::vector<unsigned char>& message)
    {
        nlmsghdr header;
        std::memcpy(&header, message.data(), sizeof header);
        return header;
    }
    // Reads a record that may be shorter than the structure; whatever the message does not cover
    // stays zero. The message must hold at least NLMSG_HDRLEN bytes, since the subtraction is
    // unsigned.
    template <typename Record>
    static Record payload_of(const std::vector<unsigned char>& message)
    {
        Record record{};
        std::memcpy(&record, message.data() + NLMSG_HDRLEN,
                    std::min(sizeof record, message.size() - NLMSG_HDRLEN));
        return record;
    }
};

// The rule the daemon installs on a kernel of one ABI: no arch field, the
// daemon's own numbers.
const watch_rule PLAIN_RULE = {&abi_native, false, false};

// Nine bytes, written out here because the requests take no key argument. A rule is keyed unless
// its keyed member is cleared, so PLAIN_RULE carries it too.
constexpr std::string_view KEY = "quillward";

// Checks a whole rule message byte for byte, whether it adds or deletes; the type is left to the
// caller. It returns void because ASSERT_EQ needs that, and a failed ASSERT_EQ leaves only this
// function, not the calling test.
void expect_rule_for(const std::string& path, const std::vector<unsigned char>& message,
                     const watch_rule& kind = PLAIN_RULE)
{
    nlmsghdr header;
    std::memcpy(&header, message.data(), sizeof header);
    // 1040 bytes of record, then the path and the key without a zero, rounded
    // up by the channel.
    const std::string key(kind.keyed ? KEY : std::string_view());
    // 1040 is three words (12 bytes), the mask and three field arrays of 256 bytes each, and the 4
    // bytes of buflen.
    std::size_t payload = 1040 + path.size() + key.size();
    EXPECT_EQ(header.nlmsg_len, NLMSG_ALIGN(NLMSG_HDRLEN + payload));
    ASSERT_EQ(message.size(), NLMSG_ALIGN(NLMSG_HDRLEN + payload));

    audit_rule_data rule;
    std::memcpy(&rule, message.data() + NLMSG_HDRLEN, sizeof rule);
    EXPECT_EQ(rule.flags, 4u);   // AUDIT_FILTER_EXIT
    EXPECT_EQ(rule.action, 2u);  // AUDIT_ALWAYS
    // The optional fields shift the others. PLAIN_RULE has first = 0 and three fields: directory,
    // permission, key. A rule naming its architecture has first = 1 and four, or three without the
    // key.
    const std::uint32_t first = kind.names_arch ? 1 : 0;
    const std::uint32_t fields = first + 2 + (kind.keyed ? 1 : 0);
    EXPECT_EQ(rule.field_count, fields);
    syscall_mask mask;
    std::memcpy(mask.data(), rule.mask, sizeof rule.mask);
    EXPECT_EQ(mask, watch_rule_mask(*kind.abi, kind.with_openat2));
    if (kind.names_arch) {
        EXPECT_EQ(rule.fields[0], 11u);  // AUDIT_ARCH
        EXPECT_EQ(rule.values[0], kind.abi->arch);
        EXPECT_EQ(rule.fieldflags[0], 0x40000000u);
    }
    EXPECT_EQ(rule.fields[first], 107u);  // AUDIT_DIR
    // For the directory and the key the value is a length, and the text itself lies in the buffer.
    // The strings must therefore follow each other there in the order of their fields, path before
    // key.
    EXPECT_EQ(rule.values[first], path.size());
    EXPECT_EQ(rule.fieldflags[first], 0x40000000u);  // AUDIT_EQUAL
    EXPECT_EQ(rule.fields[first + 1], 106u);         // AUDIT_PERM
    EXPECT_EQ(rule.values[first + 1], 2u);           // AUDIT_PERM_WRITE
    EXPECT_EQ(rule.fieldflags[first + 1], 0x40000000u);
    if (kind.keyed) {
        EXPECT_EQ(rule.fields[first + 2], 210u);  // AUDIT_FILTERKEY
        EXPECT_EQ(rule.values[first + 2], key.size());
        EXPECT_EQ(rule.fieldflags[first + 2], 0x40000000u);
    }
    // Slots past field_count have to be zero, so no stale memory goes to the kernel.
    for (std::uint32_t i = fields; i < AUDIT_MAX_FIELDS; ++i) {
        EXPECT_EQ(rule.fields[i], 0u);
        EXPECT_EQ(rule.values[i], 0u);
        EXPECT_EQ(rule.fieldflags[i], 0u);
    }
    // Counts the text alone, without the padding: 14 for "/data", though the message ends two
    // bytes later.
    EXPECT_EQ(rule.buflen, path.size() + key.size());
    std::string buf(reinterpret_cast<const char*>(message.data()) + NLMSG_HDRLEN + 1040,
                    path.size() + key.size());
    EXPECT_EQ(buf, path + key);
    for (std::size_t i = NLMSG_HDRLEN + payload; i < message.size(); ++i)
        EXPECT_EQ(message[i], 0) << "padding byte " << i;
}

TEST_F(requests_test, rule_for_data)
{
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(add_watch_rule(channel, "/data", PLAIN_RULE), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_type, AUDIT_ADD_RULE);
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_type, 1011);
    EXPECT_EQ(fake.sent[0].size(), 1072u);  // 16 + 1040 + 5 + 9, rounded up
    expect_rule_for("/data", fake.sent[0]);
}

TEST_F(requests_test, no_zero_after_the_key)
{
    // A path of three bytes and the key leave no room for padding: a zero
    // after them would make the message four bytes longer.
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(add_watch_rule(channel, "/ab", PLAIN_RULE), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].size(), 16u + 1040u + 3u + 9u);
    expect_rule_for("/ab", fake.sent[0]);
}

// What a release before the key installed, deleted in that form.
TEST_F(requests_test, unkeyed_rules_deleted_in_their_own_form)
{
    // Passed in keyed, as the daemon holds them now; clearing the key is the callee's work, so the
    // expected form is made from a copy below.
    const watch_rule rules[] = {{&abi_aarch64, true, true}, {&abi_arm, true, true}};
    fake.queue.push_back(acknowledgement(0));
    fake.queue.push_back(acknowledgement(-ENOENT));
    // The second rule is not there, yet the result is 0, because the first one was deleted.
    EXPECT_EQ(delete_unkeyed_watch_rules(channel, "/data", rules, 2), 0);
    ASSERT_EQ(fake.sent.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(header_of(fake.sent[i]).nlmsg_type, AUDIT_DEL_RULE);
        watch_rule unkeyed = rules[i];
        unkeyed.keyed = false;
        expect_rule_for("/data", fake.sent[i], unkeyed);
    }
}

// A deletion carries the full rule, just as the addition did, for the kernel finds the rule by
// comparing. The space in the path needs no quoting, as its length is given. Here 16 + 1040 + 16 +
// 9 = 1081 is rounded up to 1084, so three padding bytes are checked.
TEST_F(requests_test, rule_deleted_with_the_same_record)
{
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(delete_watch_rule(channel, "/srv/watched dir", PLAIN_RULE), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(header_of(fake.sent[0]).nlmsg_type, AUDIT_DEL_RULE);
    expect_rule_for("/srv/watched dir", fake.sent[0]);
}

// On a kernel of two ABIs each rule names its own, first among the fields
// as auditctl puts it, with its own numbers and openat2.
TEST_F(requests_test, rules_of_both_abis_of_a_kernel)
{
    const watch_rule rules[] = {{&abi_aarch64, true, true}, {&abi_arm, true, true}};
    fake.queue.push_back(acknowledgement(0));
    fake.queue.push_back(acknowledgement(-EEXIST));  // held already: counts as in
    // The set reports success as 0, unlike a single rule, whose result is positive.
    EXPECT_EQ(add_watch_rules(channel, "/data", rules, 2), 0);
    ASSERT_EQ(fake.sent.size(), 2u);
    expect_rule_for("/data", fake.sent[0], rules[0]);
    expect_rule_for("/data", fake.sent[1], rules[1]);
}

// One row of answers serves both directions, as the two treat errors differently. Adding accepts
// -EEXIST and stops at any other error. Deleting goes through all the rules and forgives -ENOENT
// only if another rule was deleted; other errors are returned.
struct rule_set_case {
    const char* name;
    std::vector<int> answers;  // the kernel's, one per rule
    int added;                 // what add_watch_rules returns
    int deleted;               // what delete_watch_rules returns
    // Shows where adding stopped: 1 when the first rule was refused. With the second refused it is
    // 2, so no deletion of the first is sent, and clearing up is left to the caller.
    std::size_t sent_by_add;
};

void PrintTo(const rule_set_case& c, std::ostream* out)
{
    *out << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one from requests_test.
class rule_set : public requests_test, public ::testing::WithParamInterface<rule_set_case> {};

TEST_P(rule_set, all_of_a_directorys_rules_added_or_deleted)
{
    const watch_rule rules[] = {{&abi_aarch64, true, true}, {&abi_arm, true, true}};
    const rule_set_case& c = GetParam();
    for (int answer : c.answers)
        fake.queue.push_back(acknowledgement(answer));
    EXPECT_EQ(add_watch_rules(channel, "/data", rules, 2), c.added);
    EXPECT_EQ(fake.sent.size(), c.sent_by_add);
    // Adding may stop early and leave an answer behind. In only_the_second_there the 0 is still
    // queued, and would stand ahead of the answers meant for the deletion.
    fake.queue.clear();
    fake.sent.clear();
    for (int answer : c.answers)
        fake.queue.push_back(acknowledgement(answer));
    EXPECT_EQ(delete_watch_rules(channel, "/data", rules, 2), c.deleted);
    EXPECT_EQ(fake.sent.size(), 2u) << "every rule is tried on deletion";
}

INSTANTIATE_TEST_SUITE_P(
    cases, rule_set,
    ::testing::Values(rule_set_case{"both_taken", {0, 0}, 0, 0, 2},
                      rule_set_case{"first_already_there", {-EEXIST, 0}, 0, -EEXIST, 2},
                      rule_set_case{"none_there", {-ENOENT, -ENOENT}, -ENOENT, -ENOENT, 1},
                      rule_set_case{"only_the_second_there", {-ENOENT, 0}, -ENOENT, 0, 1},
                      rule_set_case{"second_refused", {0, -EPERM}, -EPERM, -EPERM, 2}),
    case_name());

TEST_F(requests_test, longest_path_accepted_one_more_refused)
{
    // Record, path and key together may fill 8952 bytes, which leaves 8952 - 1040 - 9 = 7903 for
    // the path.
    std::string longest(8952 - 1040 - KEY.size(), 'p');
    longest[0] = '/';
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(add_watch_rule(channel, longest, PLAIN_RULE), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    expect_rule_for(longest, fake.sent[0]);

    // An answer stands ready, so the -EINVAL can only come from the length check and not from a
    // missing reply.
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(add_watch_rule(channel, longest + "p", PLAIN_RULE), -EINVAL);
    EXPECT_EQ(fake.sent.size(), 1u);
    // Still 1 from the first request: the refused path did not use up a sequence number.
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
    // 0x01 + 0x04 + 0x08: enabled, pid and rate limit, the last set to 0.
    expected.mask = 0x0d;
    expected.enabled = 1;
    expected.pid = 4321;
    // Compares the whole structure, so a value set without its mask bit would be noticed too; the
    // checks after it say which field is wrong.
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
    // 0x01 + 0x04, both with the value 0: auditing off and no receiver. The rate limit is not
    // touched.
    expected.mask = 0x05;
    EXPECT_EQ(std::memcmp(&status, &expected, sizeof status), 0);
    EXPECT_EQ(status.enabled, 0u);
    EXPECT_EQ(status.pid, 0u);
}

// Each kernel's status as its reply gives it, and the status changes made of
// it: the backlog wait time only where the kernel has one (a kernel ignores
// a mask bit it does not know; it is left out all the same, and so is the
// field's value). The masks are written out: 0x01 enabled, 0x04 pid, 0x08
// rate limit, 0x10 backlog limit, 0x20 backlog wait time.
struct kernel_requests_case {
    const char* name;           // of a release in KERNEL_RELEASES
    // The size of the reply, not of what was copied: the row "later" gives 48, although the
    // structure has only 44 bytes.
    int status_size;            // get_audit_status()'s result
    std::uint32_t feature_bitmap;
    bool wait_time;             // has_backlog_wait_time()
    bool lost_reset;            // has_lost_reset()
    // Enabled, rate limit and backlog limit make 0x19; with the backlog wait time it is 0x39. The
    // pid bit is absent, so tuning leaves the receiver alone.
    std::uint32_t tuning_mask;  // apply_audit_tuning(), switching on
    // The tuning bits plus pid: 0x19 + 0x04 = 0x1d, or 0x3d with the wait time.
    std::uint32_t release_mask; // release_receiver(), not locked
};

void PrintTo(const kernel_requests_case& c, std::ostream* out)
{
    *out << c.name;
}

class kernel_requests : public requests_test,
                        public ::testing::WithParamInterface<kernel_requests_case> {
protected:
    // GoogleTest sets the parameter before it builds the fixture, so GetParam() can be used here
    // already.
    const kernel_release& kernel = kernel_named(GetParam().name);
};

TEST_P(kernel_requests, status_read_zero_filled)
{
    const kernel_requests_case& c = GetParam();
    fake.queue.push_back(status_reply(kernel, boot_status(kernel, 5), 1));
    audit_status status;
    // Filled with rubbish first, so the zeros expected below must have been written by
    // get_audit_status. A 32-byte reply ends before backlog_wait_time, and a structure zeroed here
    // would hide a field left unset.
    std::memset(&status, 0xaa, sizeof status);
    ASSERT_EQ(get_audit_status(channel, status), c.status_size);
    EXPECT_EQ(status.mask, 0u);
    EXPECT_EQ(status.enabled, 0u);
    EXPECT_EQ(status.failure, 1u);
    EXPECT_EQ(status.backlog_limit, 64u);
    EXPECT_EQ(status.lost, 5u);
    EXPECT_EQ(status.backlog_wait_time, c.wait_time ? 15000u : 0u);
    EXPECT_EQ(status.backlog_wait_time_actual, 0u);

    audit_support support = audit_support_of(status, static_cast<std::size_t>(c.status_size));
    EXPECT_EQ(support.status_size, static_cast<std::size_t>(c.status_size));
    EXPECT_EQ(support.feature_bitmap, c.feature_bitmap);
    EXPECT_EQ(has_backlog_wait_time(support), c.wait_time);
    EXPECT_EQ(has_lost_reset(support), c.lost_reset);
}

// Follows the daemon's order of work: read the status, derive the support from it, then build each
// change on that. fake.sent[0] is the status request, so the changes are 1 to 4: tuning, release,
// release when locked, claim.
TEST_P(kernel_requests, changes_ask_only_for_what_it_has)
{
    const kernel_requests_case& c = GetParam();
    fake.queue.push_back(status_reply(kernel, boot_status(kernel), 1));
    audit_status found{};
    int size = get_audit_status(channel, found);
    ASSERT_EQ(size, c.status_size);
    const audit_support support = audit_support_of(found, static_cast<std::size_t>(size));

    fake.queue.push_back(acknowledgement(0));
    EXPECT_GT(apply_audit_tuning(channel, true, {0, 8192, 0}, support), 0);
    fake.queue.push_back(acknowledgement(0));
    // The values found before tuning, handed back on release. The order is rate limit, backlog
    // limit, wait time, as in {0, 8192, 0} above.
    const audit_tuning original = {found.rate_limit, found.backlog_limit, found.backlog_wait_time};
    EXPECT_GT(release_receiver(channel, original, false, support), 0);
    fake.queue.push_back(acknowledgement(0));
    EXPECT_GT(release_receiver(channel, original, true, support), 0);
    fake.queue.push_back(acknowledgement(0));
    EXPECT_GT(claim_receiver(channel, 4321), 0);
    ASSERT_EQ(fake.sent.size(), 5u);
    for (std::size_t i = 1; i < fake.sent.size(); ++i) {
        EXPECT_EQ(header_of(fake.sent[i]).nlmsg_type, AUDIT_SET);
        EXPECT_EQ(fake.sent[i].size(), 60u) << "the headers' whole structure, whatever the kernel's";
    }

    auto tuning = payload_of<audit_status>(fake.sent[1]);
    // The wait time asked for is 0 itself, so only the mask shows whether the kernel is being
    // asked to change it.
    EXPECT_EQ(tuning.mask, c.tuning_mask);
    EXPECT_EQ(tuning.enabled, 1u);
    EXPECT_EQ(tuning.rate_limit, 0u);
    EXPECT_EQ(tuning.backlog_limit, 8192u);
    EXPECT_EQ(tuning.backlog_wait_time, 0u);

    auto release = payload_of<audit_status>(fake.sent[2]);
    EXPECT_EQ(release.mask, c.release_mask);
    EXPECT_EQ(release.enabled, 0u);
    EXPECT_EQ(release.pid, 0u);
    EXPECT_EQ(release.backlog_limit, 64u);
    // Here the value counts as well: the 15000 read at first is restored, and a kernel without the
    // field gets 0.
    EXPECT_EQ(release.backlog_wait_time, c.wait_time ? 15000u : 0u);

    auto locked = payload_of<audit_status>(fake.sent[3]);
    EXPECT_EQ(locked.mask, 0x04u) << "a locked kernel takes only the receiver";

    auto claim = payload_of<audit_status>(fake.sent[4]);
    EXPECT_EQ(claim.mask, 0x04u);
    EXPECT_EQ(claim.pid, 4321u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, kernel_requests,
    ::testing::Values(
        kernel_requests_case{"before_3_14", 32, 0, false, false, 0x19, 0x1d},
        kernel_requests_case{"version_only", 36, 1, false, false, 0x19, 0x1d},
        kernel_requests_case{"3_14_to_4_2", 40, 2, true, false, 0x39, 0x3d},
        kernel_requests_case{"4_19", 40, 0x7f, true, true, 0x39, 0x3d},
        kernel_requests_case{"5_4", 40, 0x7f, true, true, 0x39, 0x3d},
        kernel_requests_case{"5_9", 40, 0x7f, true, true, 0x39, 0x3d},
        kernel_requests_case{"5_10", 44, 0x7f, true, true, 0x39, 0x3d},
        kernel_requests_case{"6_1", 44, 0x7f, true, true, 0x39, 0x3d},
        kernel_requests_case{"later", 48, 0xff, true, true, 0x39, 0x3d}),
    case_name());

// The rows above name their releases by hand, so a new table entry would go untested without
// notice. This count fails until a row is added and the number raised.
TEST(kernel_releases, every_one_in_the_table)
{
    EXPECT_EQ(KERNEL_RELEASE_COUNT, 9u) << "a release added to the support needs its case above";
}

// Shorter than any kernel's status: no status at all.
class short_status : public requests_test, public ::testing::WithParamInterface<std::size_t> {};

// The smallest status accepted is 32 bytes, so 31 is the nearest miss and 0 an empty payload. The
// result has to be an error, not a status padded with zeros.
TEST_P(short_status, refused)
{
    fake.queue.push_back(status_reply(boot_status(kernel_named("4_19")), GetParam(), 1));
    audit_status status{};
    EXPECT_EQ(get_audit_status(channel, status), -EBADMSG);
}

INSTANTIATE_TEST_SUITE_P(cases, short_status, ::testing::Values(0, 4, 28, 31));

// The kernel's refusal comes back to the caller, which decides what is fatal.
struct refusal_case {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // Each fixes its own arguments, so one test body can run requests of different shapes.
    int (*request)(audit_channel& channel);
    int refusal;
    std::uint16_t type;
};

void PrintTo(const refusal_case& c, std::ostream* out)
{
    *out << c.name;
}

class refused_request : public requests_test, public ::testing::WithParamInterface<refusal_case> {};

// One message sent and the queue empty afterwards: the refusal was read and the request not tried
// again. -EEXIST is returned as it is for a single rule, whereas add_watch_rules counts it as
// success.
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
                     [](audit_channel& channel) { return add_watch_rule(channel, "/data", PLAIN_RULE); },
                     -EEXIST, AUDIT_ADD_RULE},
        refusal_case{"no_such_rule",
                     [](audit_channel& channel) { return delete_watch_rule(channel, "/data", PLAIN_RULE); },
                     -ENOENT, AUDIT_DEL_RULE},
        refusal_case{"another_receiver",
                     [](audit_channel& channel) { return enable_auditing(channel, 4321); },
                     -EEXIST, AUDIT_SET},
        refusal_case{"disable_not_permitted",
                     [](audit_channel& channel) { return disable_auditing(channel); }, -EPERM,
                     AUDIT_SET}),
    case_name());

}  // namespace
