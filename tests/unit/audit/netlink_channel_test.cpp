// The audit channel against canned datagrams: what a receive accepts, and how a
// request waits for its acknowledgement.
#include <gtest/gtest.h>
#include <linux/audit.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "audit/netlink_channel.h"
#include "fake_kernel.h"
#include "unit_fixture.h"

namespace {

constexpr int any_fd = 5;

class channel_test : public ::testing::Test {
protected:
    kernel_swap swap;
    audit_reply_record reply;

    void SetUp() override { request_sequence = 0; }
    void TearDown() override { request_sequence = 0; }

    static nlmsghdr sent_header(std::size_t i)
    {
        nlmsghdr header;
        std::memcpy(&header, fake.sent.at(i).data(), sizeof header);
        return header;
    }
};

TEST_F(channel_test, negative_descriptor_refused_before_receiving)
{
    EXPECT_EQ(audit_get_reply(-1, reply, 0), -EBADF);
    EXPECT_TRUE(fake.receive_flags.empty());
}

TEST_F(channel_test, foreign_sender_not_interpreted)
{
    canned_datagram foreign = acknowledgement(-17);
    foreign.sender_port = 1234;
    fake.queue.push_back(foreign);
    reply.type = -1;
    reply.len = 99;
    EXPECT_EQ(audit_get_reply(any_fd, reply, 0), -EINVAL);
    EXPECT_EQ(reply.type, -1);
    EXPECT_EQ(reply.len, 99u);
    EXPECT_EQ(reply.payload, nullptr);
}

TEST_F(channel_test, wrong_address_length_refused)
{
    for (socklen_t length : {socklen_t{0}, socklen_t{8}, socklen_t{16}}) {
        canned_datagram odd = acknowledgement(0);
        odd.address_length = length;
        fake.queue.push_back(odd);
        EXPECT_EQ(audit_get_reply(any_fd, reply, 0), -EPROTO) << "length " << length;
    }
}

TEST_F(channel_test, receive_errors_negated_and_interrupts_retried)
{
    canned_datagram interrupted;
    interrupted.error = EINTR;
    fake.queue.push_back(interrupted);
    fake.queue.push_back(interrupted);
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_get_reply(any_fd, reply, 0), static_cast<int>(NLMSG_HDRLEN + sizeof(nlmsgerr)));
    EXPECT_EQ(fake.receive_flags.size(), 3u);
    EXPECT_EQ(audit_get_reply(any_fd, reply, MSG_DONTWAIT), -EAGAIN);
    EXPECT_EQ(fake.receive_flags.back(), MSG_DONTWAIT);
}

struct length_case {
    const char* name;
    std::uint32_t length_field;
    std::size_t data_size;
    std::size_t delivered;  // bytes actually delivered
    bool usable;
};

void PrintTo(const length_case& c, std::ostream* out)
{
    *out << c.name;
}

class length_check : public channel_test, public ::testing::WithParamInterface<length_case> {};

TEST_P(length_check, result)
{
    const length_case& c = GetParam();
    canned_datagram datagram = raw_datagram(c.length_field, AUDIT_PATH, c.data_size);
    datagram.bytes.resize(c.delivered);
    fake.queue.push_back(datagram);
    int result = audit_get_reply(any_fd, reply, 0);
    if (c.usable) {
        EXPECT_EQ(result, static_cast<int>(c.delivered));
        EXPECT_EQ(reply.payload, reply.message + NLMSG_HDRLEN);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(reply.payload, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, length_check,
    ::testing::Values(length_case{"fewer_bytes_than_header", 16, 0, 15, false},
                      length_case{"length_field_below_header", 15, 20, 36, false},
                      length_case{"length_field_zero", 0, 20, 36, false},
                      length_case{"length_field_beyond_received", 37, 20, 36, false},
                      length_case{"length_field_equal_received", 36, 20, 36, true},
                      length_case{"length_field_a_header", 16, 20, 36, true},
                      length_case{"audit_record_quirk", 20, 20, 36, true}), case_name());

class payload_by_type : public channel_test, public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(payload_by_type, view)
{
    auto [type, has_payload] = GetParam();
    fake.queue.push_back(raw_datagram(32, static_cast<std::uint16_t>(type), 16));
    EXPECT_EQ(audit_get_reply(any_fd, reply, 0), 32);
    EXPECT_EQ(reply.type, type);
    EXPECT_EQ(reply.len, 32u);
    EXPECT_EQ(reply.header, reinterpret_cast<nlmsghdr*>(reply.message));
    EXPECT_EQ(reply.payload, has_payload ? reply.message + NLMSG_HDRLEN : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    types, payload_by_type,
    ::testing::Values(std::pair{NLMSG_ERROR, true}, std::pair{AUDIT_GET, true},
                      std::pair{AUDIT_USER, true}, std::pair{AUDIT_LOGIN, true},
                      std::pair{AUDIT_LIST_RULES, true}, std::pair{1100, true},
                      std::pair{1199, true}, std::pair{1300, true}, std::pair{1302, true},
                      std::pair{1307, true}, std::pair{1899, true}, std::pair{AUDIT_KERNEL, true},
                      std::pair{2100, true}, std::pair{2999, true}, std::pair{NLMSG_NOOP, false},
                      std::pair{NLMSG_DONE, false}, std::pair{AUDIT_SET, false},
                      std::pair{1099, false}, std::pair{1200, false}, std::pair{1299, false},
                      std::pair{1900, false}, std::pair{1999, false}, std::pair{2001, false},
                      std::pair{2099, false}, std::pair{3000, false}));

// Requests.

TEST_F(channel_test, request_message_layout)
{
    fake.queue.push_back(acknowledgement(0));
    const unsigned char payload[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, payload, sizeof payload), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    const std::vector<unsigned char>& message = fake.sent[0];
    ASSERT_EQ(message.size(), 24u);  // 16 + 5, rounded up to a multiple of 4
    nlmsghdr header = sent_header(0);
    EXPECT_EQ(header.nlmsg_len, 24u);
    EXPECT_EQ(header.nlmsg_type, AUDIT_SET);
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
    EXPECT_EQ(header.nlmsg_flags, 0x0005);
    EXPECT_EQ(header.nlmsg_seq, 1u);
    EXPECT_EQ(header.nlmsg_pid, 0u);
    EXPECT_EQ(std::vector<unsigned char>(message.begin() + 16, message.end()),
              (std::vector<unsigned char>{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST_F(channel_test, negative_descriptor_refused_without_sending)
{
    request_sequence = 41;
    errno = 0;
    EXPECT_EQ(audit_request(-1, AUDIT_GET, nullptr, 0), -EBADF);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(request_sequence, 41);
}

TEST_F(channel_test, largest_payload_sent)
{
    fake.queue.push_back(acknowledgement(0));
    std::vector<unsigned char> payload(8952, 0xab);
    EXPECT_EQ(audit_request(any_fd, AUDIT_ADD_RULE, payload.data(), payload.size()), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].size(), 8968u);
    EXPECT_EQ(sent_header(0).nlmsg_len, 8968u);
    EXPECT_EQ(fake.sent[0].back(), 0xab);
}

TEST_F(channel_test, one_byte_more_refused_without_sending)
{
    request_sequence = 7;
    fake.queue.push_back(acknowledgement(0));
    std::vector<unsigned char> payload(8953, 0xab);
    errno = 0;
    EXPECT_EQ(audit_request(any_fd, AUDIT_ADD_RULE, payload.data(), payload.size()), -EINVAL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_TRUE(fake.receive_flags.empty());
    EXPECT_EQ(request_sequence, 7);
}

TEST_F(channel_test, kernel_refusal_returned_and_acknowledgement_removed)
{
    fake.queue.push_back(acknowledgement(-17));
    errno = 0;
    EXPECT_EQ(audit_request(any_fd, AUDIT_ADD_RULE, nullptr, 0), -17);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fake.receive_flags, (std::vector<int>{MSG_PEEK | MSG_DONTWAIT, MSG_DONTWAIT}));
    EXPECT_TRUE(fake.queue.empty());
}

TEST_F(channel_test, acknowledgement_without_error_gives_sequence_number)
{
    request_sequence = 99;
    fake.queue.push_back(acknowledgement(0, 12345));  // its own number is not compared
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), 100);
    EXPECT_EQ(sent_header(0).nlmsg_seq, 100u);
    EXPECT_EQ(fake.receive_flags, (std::vector<int>{MSG_PEEK | MSG_DONTWAIT, MSG_DONTWAIT}));
    EXPECT_TRUE(fake.queue.empty());
}

TEST_F(channel_test, record_ahead_of_acknowledgement_stays_queued)
{
    fake.queue.push_back(audit_record(AUDIT_SYSCALL, "arch=c000003e syscall=2 comm=\"sh\" x"));
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), 1);
    for (int flags : fake.receive_flags)
        EXPECT_NE(flags & MSG_PEEK, 0) << "a receive took a message off the queue";
    ASSERT_EQ(fake.queue.size(), 2u);
    EXPECT_EQ(fake.queue.front().bytes[4], AUDIT_SYSCALL & 0xff);
}

TEST_F(channel_test, sequence_wraps_to_one)
{
    request_sequence = INT32_MAX;
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), 1);
    EXPECT_EQ(sent_header(0).nlmsg_seq, 1u);
    EXPECT_EQ(request_sequence, 1);
}

TEST_F(channel_test, short_send_gives_zero_without_waiting)
{
    fake.short_send = true;
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), 0);
    EXPECT_TRUE(fake.receive_flags.empty());
    EXPECT_EQ(fake.polls, 0);
}

TEST_F(channel_test, interrupted_send_retried)
{
    fake.send_errors = {EINTR, EINTR};
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), 1);
    EXPECT_EQ(fake.sent.size(), 3u);
}

TEST_F(channel_test, failed_send_negated)
{
    fake.send_errors = {ECONNREFUSED};
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), -ECONNREFUSED);
    EXPECT_TRUE(fake.receive_flags.empty());
}

TEST_F(channel_test, silent_kernel_gives_up_after_81_peeks)
{
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), -EAGAIN);
    EXPECT_EQ(fake.receive_flags.size(), 81u);
    EXPECT_EQ(fake.polls, 81);
}

// A daemon that fell behind is told of the records the kernel dropped when it
// next receives, ahead of everything queued: its stop request must still be
// answered, or the stop fails with auditing already off.
TEST_F(channel_test, dropped_records_reported_during_the_wait_are_passed_over)
{
    canned_datagram dropped;
    dropped.error = ENOBUFS;
    fake.queue.push_back(dropped);
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), 1);
    EXPECT_TRUE(fake.queue.empty());
}

TEST_F(channel_test, interrupted_poll_repeated)
{
    fake.poll_errors = {EINTR, EINTR, EINVAL};  // EINTR repeats; another failure goes on
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), 1);
    EXPECT_EQ(fake.polls, 3);
}

TEST_F(channel_test, malformed_acknowledgement_gives_einval)
{
    fake.queue.push_back(raw_datagram(8, NLMSG_ERROR, 20));
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), -EINVAL);
}

TEST_F(channel_test, foreign_acknowledgement_gives_einval)
{
    canned_datagram forged = acknowledgement(0);
    forged.sender_port = 77;
    fake.queue.push_back(forged);
    EXPECT_EQ(audit_request(any_fd, AUDIT_SET, nullptr, 0), -EINVAL);
}

}  // namespace
