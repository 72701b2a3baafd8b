// The audit channel against canned datagrams: how it is opened, what a
// receive accepts, and how a request waits for its acknowledgement.
#include <gtest/gtest.h>
#include <linux/audit.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audit/netlink_channel.h"
#include "case_name.h"
#include "fake_kernel.h"

namespace {

// Drives the channel's open, receive, request, claim and query calls through a table of fake
// system calls. Each test queues datagrams or errors in the shared fake, makes one or more calls,
// and then checks the result, what was sent, the receive flags and what is still queued. A request
// goes out with the next sequence number, then polls and peeks until the answer to that number
// appears. A positive result is the sequence number, 0 a short send, and a negative one an error
// code. Fixtures hold the fake's scope ahead of the channel, so it is constructed first.
class channel_test : public ::testing::Test {
protected:
    fake_kernel_scope scope;
    audit_channel channel = fake_channel();
    audit_reply_record reply;

    // A channel of the fake kernel that was never opened.
    static audit_channel closed_channel()
    {
        audit_channel closed;
        closed.calls = &fake_kernel_calls;
        return closed;
    }
};

// Opening.

TEST_F(channel_test, open_gives_a_blocking_close_on_exec_audit_socket)
{
    audit_channel opened;
    // The table has to be set before opening, since the socket is created through it.
    opened.calls = &fake_kernel_calls;
    // Cleared so that the count below covers only the socket opened here and not one from setting
    // up the fixture.
    fake.sockets.clear();
    EXPECT_EQ(audit_channel_open(opened), 0);
    EXPECT_TRUE(opened.fd.valid());
    ASSERT_EQ(fake.sockets.size(), 1u);
    EXPECT_EQ(fake.sockets[0].domain, AF_NETLINK);
    EXPECT_EQ(fake.sockets[0].type, SOCK_RAW | SOCK_CLOEXEC);  // no SOCK_NONBLOCK
    EXPECT_EQ(fake.sockets[0].protocol, NETLINK_AUDIT);
    // Numbering starts from 0, so the first request carries 1 and the result 0 stays free for a
    // short send.
    EXPECT_EQ(opened.sequence, 0);
}

TEST_F(channel_test, refused_open_negated_and_channel_left_closed)
{
    audit_channel refused;
    refused.calls = &fake_kernel_calls;
    // The error is handed to the fake as a positive errno value and must come back negated from
    // the open.
    fake.socket_error = EPROTONOSUPPORT;
    EXPECT_EQ(audit_channel_open(refused), -EPROTONOSUPPORT);
    EXPECT_FALSE(refused.fd.valid());
}

// Receiving.

TEST_F(channel_test, closed_channel_refused_before_receiving)
{
    audit_channel closed = closed_channel();
    // A usable message is waiting, so a receive that went ahead would show up as a success and a
    // shorter queue.
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_get_reply(closed, reply, 0), -EBADF);
    EXPECT_TRUE(fake.receive_flags.empty());
    EXPECT_EQ(fake.queue.size(), 1u);
}

TEST_F(channel_test, foreign_sender_not_interpreted)
{
    canned_datagram foreign = acknowledgement(-17, 1);
    // The kernel's netlink port is 0; any other port means another process sent the message, even
    // if the content looks like an acknowledgement.
    foreign.sender_port = 1234;
    fake.queue.push_back(foreign);
    // Values that a receive would not produce, set beforehand to show that a refused message
    // leaves the record untouched.
    reply.type = -1;
    reply.len = 99;
    EXPECT_EQ(audit_get_reply(channel, reply, 0), -EINVAL);
    EXPECT_EQ(reply.type, -1);
    EXPECT_EQ(reply.len, 99u);
    EXPECT_EQ(reply.payload, nullptr);
}

TEST_F(channel_test, wrong_address_length_refused)
{
    // A netlink address has 12 bytes, so the lengths tried are none, too short and too long. The
    // result differs from the -EINVAL of a foreign sender, as here the sender is not known at all.
    for (socklen_t length : {socklen_t{0}, socklen_t{8}, socklen_t{16}}) {
        canned_datagram odd = acknowledgement(0, 1);
        odd.address_length = length;
        fake.queue.push_back(odd);
        EXPECT_EQ(audit_get_reply(channel, reply, 0), -EPROTO) << "length " << length;
    }
}

TEST_F(channel_test, receive_errors_negated_and_interrupts_retried)
{
    fake.queue.push_back(failed_receive(EINTR));
    fake.queue.push_back(failed_receive(EINTR));
    fake.queue.push_back(acknowledgement(0, 1));
    // The result is 36, the 16-byte header and 20 bytes of nlmsgerr. The two interrupted receives
    // show only in the count of three below.
    EXPECT_EQ(audit_get_reply(channel, reply, 0), static_cast<int>(NLMSG_HDRLEN + sizeof(nlmsgerr)));
    EXPECT_EQ(fake.receive_flags.size(), 3u);
    // The queue is empty by now. The caller's flags must reach the receive unchanged, and "nothing
    // there" comes back as an error, not as 0.
    EXPECT_EQ(audit_get_reply(channel, reply, MSG_DONTWAIT), -EAGAIN);
    EXPECT_EQ(fake.receive_flags.back(), MSG_DONTWAIT);
    // A direct receive reports lost records to its caller, whereas a request waiting for its
    // acknowledgement passes over the same error.
    fake.queue.push_back(failed_receive(ENOBUFS));
    EXPECT_EQ(audit_get_reply(channel, reply, 0), -ENOBUFS);
}

struct length_case {
    const char* name;
    // What the message says of its own length, set independently of the bytes built and delivered.
    std::uint32_t length_field;
    std::size_t data_size;
    std::size_t delivered;  // bytes actually delivered
    // Whether the message is accepted; if not, the receive gives 0, not a negative error.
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
    // Cuts the built datagram to what arrives, which is how a message shorter than its own header
    // comes about.
    datagram.bytes.resize(c.delivered);
    fake.queue.push_back(datagram);
    int result = audit_get_reply(channel, reply, 0);
    if (c.usable) {
        // The result counts the bytes received, not the length field: with a field of 20 and 36
        // bytes delivered it is 36.
        EXPECT_EQ(result, static_cast<int>(c.delivered));
        EXPECT_EQ(reply.payload, reply.message + NLMSG_HDRLEN);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(reply.payload, nullptr);
    }
}

// The length field must lie between 16, a bare header, and the number of bytes received: with 36
// received, 15 and 37 fail while 16 and 36 pass. In the quirk case the field is 20, the data
// without the 16-byte header, and must pass as well.
INSTANTIATE_TEST_SUITE_P(
    cases, length_check,
    ::testing::Values(length_case{"fewer_bytes_than_header", 16, 0, 15, false},
                      length_case{"length_field_below_header", 15, 20, 36, false},
                      length_case{"length_field_zero", 0, 20, 36, false},
                      length_case{"length_field_beyond_received", 37, 20, 36, false},
                      length_case{"length_field_equal_received", 36, 20, 36, true},
                      length_case{"length_field_a_header", 16, 20, 36, true},
                      length_case{"audit_record_quirk", 20, 20, 36, true}), case_name());

struct payload_case {
    const char* name;
    int type;
    // Whether the reply's payload pointer is set for this type; the message itself is accepted
    // either way.
    bool has_payload;
};

void PrintTo(const payload_case& c, std::ostream* out)
{
    *out << c.name;
}

class payload_by_type : public channel_test, public ::testing::WithParamInterface<payload_case> {};

TEST_P(payload_by_type, view)
{
    const payload_case& c = GetParam();
    // A 16-byte header and 16 bytes of data, the same for each type, so only the type can change
    // the outcome.
    fake.queue.push_back(raw_datagram(32, static_cast<std::uint16_t>(c.type), 16));
    EXPECT_EQ(audit_get_reply(channel, reply, 0), 32);
    EXPECT_EQ(reply.type, c.type);
    EXPECT_EQ(reply.len, 32u);
    // Both views point into the record's own buffer, so they hold only as long as the record does
    // and until its buffer is filled again.
    EXPECT_EQ(reply.header, reinterpret_cast<nlmsghdr*>(reply.message));
    EXPECT_EQ(reply.payload, c.has_payload ? reply.message + NLMSG_HDRLEN : nullptr);
}

// Types with a payload are a few single ones and the ranges 1100 to 1199, 1300 to 1899 and 2100 to
// 2999. Both ends of each range are tried, and neighbours just outside such as 1099, 1200, 1299,
// 1900, 2099 and 3000. AUDIT_KERNEL, 2000, stands alone, with 1999 and 2001 refused on either
// side.
INSTANTIATE_TEST_SUITE_P(
    types, payload_by_type,
    ::testing::Values(
        payload_case{"error", NLMSG_ERROR, true}, payload_case{"get", AUDIT_GET, true},
        payload_case{"user", AUDIT_USER, true}, payload_case{"login", AUDIT_LOGIN, true},
        payload_case{"list_rules", AUDIT_LIST_RULES, true},
        payload_case{"first_user_1100", 1100, true}, payload_case{"last_user_1199", 1199, true},
        payload_case{"syscall_1300", 1300, true}, payload_case{"path_1302", 1302, true},
        payload_case{"cwd_1307", 1307, true}, payload_case{"last_kernel_1899", 1899, true},
        payload_case{"kernel", AUDIT_KERNEL, true}, payload_case{"first_user2_2100", 2100, true},
        payload_case{"last_user2_2999", 2999, true}, payload_case{"noop", NLMSG_NOOP, false},
        payload_case{"done", NLMSG_DONE, false}, payload_case{"set", AUDIT_SET, false},
        payload_case{"before_user_1099", 1099, false}, payload_case{"daemon_1200", 1200, false},
        payload_case{"daemon_1299", 1299, false}, payload_case{"after_kernel_1900", 1900, false},
        payload_case{"after_kernel_1999", 1999, false},
        payload_case{"after_kernel_2001", 2001, false},
        payload_case{"before_user2_2099", 2099, false},
        payload_case{"after_user2_3000", 3000, false}),
    case_name());

// Requests.

TEST_F(channel_test, request_message_layout)
{
    fake.queue.push_back(acknowledgement(0));
    const unsigned char payload[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(audit_request(channel, AUDIT_SET, payload, sizeof payload), 1);
    EXPECT_EQ(channel.sequence, 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    const std::vector<unsigned char>& message = fake.sent[0];
    ASSERT_EQ(message.size(), 24u);  // 16 + 5, rounded up to a multiple of 4
    nlmsghdr header = sent_header(0);
    EXPECT_EQ(header.nlmsg_len, 24u);
    EXPECT_EQ(header.nlmsg_type, AUDIT_SET);
    // An acknowledgement is asked for, without which a change the kernel accepts would bring no
    // answer to wait for.
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
    EXPECT_EQ(header.nlmsg_flags, 0x0005);
    EXPECT_EQ(header.nlmsg_seq, 1u);
    EXPECT_EQ(header.nlmsg_pid, 0u);
    // The three bytes after the payload are zero and counted in the length, so nothing from the
    // send buffer leaks into the message.
    EXPECT_EQ(std::vector<unsigned char>(message.begin() + 16, message.end()),
              (std::vector<unsigned char>{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST_F(channel_test, closed_channel_refused_without_sending)
{
    audit_channel closed = closed_channel();
    // An arbitrary number that must survive: the closed channel is noticed before a sequence
    // number is used up.
    closed.sequence = 41;
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(closed, AUDIT_GET, nullptr, 0), -EBADF);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_TRUE(fake.receive_flags.empty());
    EXPECT_EQ(closed.sequence, 41);
}

TEST_F(channel_test, largest_payload_sent)
{
    fake.queue.push_back(acknowledgement(0));
    // The limit is 8952 bytes of payload, which with the header makes 8968, already a multiple of
    // 4. The last byte sent is therefore payload and not padding, as the check on back() shows.
    std::vector<unsigned char> payload(8952, 0xab);
    EXPECT_EQ(audit_request(channel, AUDIT_ADD_RULE, payload.data(), payload.size()), 1);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].size(), 8968u);
    EXPECT_EQ(sent_header(0).nlmsg_len, 8968u);
    EXPECT_EQ(fake.sent[0].back(), 0xab);
}

TEST_F(channel_test, one_byte_more_refused_without_sending)
{
    // Starts away from 0 so that an unchanged number can be told from a reset one; an oversized
    // request must leave the channel as it was.
    channel.sequence = 7;
    fake.queue.push_back(acknowledgement(0));
    std::vector<unsigned char> payload(8953, 0xab);
    EXPECT_EQ(audit_request(channel, AUDIT_ADD_RULE, payload.data(), payload.size()), -EINVAL);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_TRUE(fake.receive_flags.empty());
    EXPECT_EQ(channel.sequence, 7);
}

TEST_F(channel_test, kernel_refusal_returned_and_acknowledgement_removed)
{
    fake.queue.push_back(acknowledgement(-EEXIST));
    EXPECT_EQ(audit_request(channel, AUDIT_ADD_RULE, nullptr, 0), -EEXIST);
    // The answer is looked at first and taken off in a second receive. Both use MSG_DONTWAIT
    // because the socket is blocking, and a receive without it could hang.
    EXPECT_EQ(fake.receive_flags, (std::vector<int>{MSG_PEEK | MSG_DONTWAIT, MSG_DONTWAIT}));
    EXPECT_TRUE(fake.queue.empty());
}

TEST_F(channel_test, acknowledgement_without_error_gives_sequence_number)
{
    // With the counter at 99 the request becomes number 100, so the result can be told from a
    // fixed 1 or a count of bytes.
    channel.sequence = 99;
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), 100);
    EXPECT_EQ(sent_header(0).nlmsg_seq, 100u);
    EXPECT_EQ(channel.sequence, 100);
    EXPECT_EQ(fake.receive_flags, (std::vector<int>{MSG_PEEK | MSG_DONTWAIT, MSG_DONTWAIT}));
    EXPECT_TRUE(fake.queue.empty());
}

// Answers that came too late for an earlier request (sent with sequence
// numbers up to 99) wait ahead of the answer to request 100.
struct late_answer_case {
    const char* name;
    // In order of arrival; an acknowledgement written without a number answers the request being
    // made.
    std::vector<canned_datagram> queued;
    int result;
    // Messages still queued afterwards, which shows whether the passed-over ones were really
    // removed.
    std::size_t left_queued;
};

void PrintTo(const late_answer_case& c, std::ostream* out)
{
    *out << c.name;
}

class late_answer : public channel_test, public ::testing::WithParamInterface<late_answer_case> {};

// The counter moves to 100 whether the request is accepted, refused or left unanswered, so a late
// answer to it cannot match the next request.
TEST_P(late_answer, taken_off_and_passed_over)
{
    const late_answer_case& c = GetParam();
    channel.sequence = 99;
    for (const canned_datagram& datagram : c.queued)
        fake.queue.push_back(datagram);
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), c.result);
    EXPECT_EQ(fake.queue.size(), c.left_queued);
    EXPECT_EQ(channel.sequence, 100);
}

// An acknowledgement with another number is dropped whatever its code, even one above 100 such as
// 12345: the test is for equality, not for age. A late refusal must not fail the new request, and
// a late acceptance must not hide its refusal. If nothing else follows, the wait ends with
// -EAGAIN.
INSTANTIATE_TEST_SUITE_P(
    cases, late_answer,
    ::testing::Values(
        late_answer_case{"then_its_own_refusal", {acknowledgement(0, 99), acknowledgement(-EPERM)},
                         -EPERM, 0},
        late_answer_case{"late_refusal_then_its_own_acceptance",
                         {acknowledgement(-EEXIST, 99), acknowledgement(0)}, 100, 0},
        late_answer_case{"several_then_its_own_refusal",
                         {acknowledgement(0, 97), acknowledgement(-EEXIST, 98),
                          acknowledgement(0, 12345), acknowledgement(-ENOENT)},
                         -ENOENT, 0},
        late_answer_case{"then_a_record_then_its_own_refusal",
                         {acknowledgement(-EEXIST, 99),
                          record_datagram(AUDIT_SYSCALL, "arch=c000003e syscall=2 comm=\"sh\" x"),
                          acknowledgement(-ENOENT)},
                         -ENOENT, 0},
        late_answer_case{"then_silence", {acknowledgement(0, 99)}, -EAGAIN, 0}),
    case_name());

TEST_F(channel_test, late_answer_peeked_then_taken)
{
    channel.sequence = 99;
    fake.queue.push_back(acknowledgement(-EEXIST, 99));
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), 100);
    // One pair of peek and take per message, so a late answer costs the same two receives as the
    // right one.
    EXPECT_EQ(fake.receive_flags, (std::vector<int>{MSG_PEEK | MSG_DONTWAIT, MSG_DONTWAIT,
                                                    MSG_PEEK | MSG_DONTWAIT, MSG_DONTWAIT}));
}

TEST_F(channel_test, sequence_numbers_are_per_channel)
{
    // Both channels share the fake kernel but count for themselves. With a common counter the
    // third request would be number 3 and not 1.
    audit_channel other = fake_channel();
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), 1);
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), 2);
    // Numbered as the first channel's last request, which is not this one's.
    fake.queue.push_back(acknowledgement(-EPERM, 2));
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(other, AUDIT_SET, nullptr, 0), 1);
    EXPECT_EQ(channel.sequence, 2);
    EXPECT_EQ(other.sequence, 1);
    ASSERT_EQ(fake.sent.size(), 3u);
    EXPECT_EQ(sent_header(2).nlmsg_seq, 1u);
}

// A request's own answer is what it returns, whatever is queued ahead: a
// record ahead of a refusal gives the refusal, never a success taken from the
// record, and the refusal is not left behind for the record reader.
struct ahead_case {
    const char* name;
    std::vector<canned_datagram> queued;  // the request's own acknowledgement last
    int result;
};

void PrintTo(const ahead_case& c, std::ostream* out)
{
    *out << c.name;
}

class messages_ahead : public channel_test, public ::testing::WithParamInterface<ahead_case> {};

// Each case ends with the request's own acknowledgement, so the queue must be empty at the end:
// the messages ahead are used up and the answer is not left over.
TEST_P(messages_ahead, own_acknowledgement_decides)
{
    const ahead_case& c = GetParam();
    for (const canned_datagram& datagram : c.queued)
        fake.queue.push_back(datagram);
    EXPECT_EQ(audit_request(channel, AUDIT_ADD_RULE, nullptr, 0), c.result);
    EXPECT_TRUE(fake.queue.empty());
}

// Kept at namespace scope and ahead of the table because the cases copy it into their queues; the
// claim test below uses it too.
const canned_datagram syscall_record =
    record_datagram(AUDIT_SYSCALL, "arch=c000003e syscall=2 comm=\"sh\" x");

// What comes ahead may be one record, several of different types, or a 44-byte status answer to an
// earlier query. None of them ends the wait of an ordinary request, so -ENOENT and -EPERM come
// through, and an acceptance still gives the sequence number 1.
INSTANTIATE_TEST_SUITE_P(
    cases, messages_ahead,
    ::testing::Values(
        ahead_case{"record_then_refusal", {syscall_record, acknowledgement(-ENOENT)}, -ENOENT},
        ahead_case{"records_then_refusal",
                   {syscall_record, record_datagram(AUDIT_CONFIG_CHANGE,
                                    "audit(1798052417.358:4242): op=remove_rule dir=\"/d\" res=1"),
                    syscall_record, acknowledgement(-ENOENT)},
                   -ENOENT},
        ahead_case{"record_then_acceptance", {syscall_record, acknowledgement(0)}, 1},
        ahead_case{"late_status_answer_then_refusal",
                   {record_datagram(AUDIT_GET, std::string(44, '\0')), acknowledgement(-EPERM)},
                   -EPERM}),
    case_name());

// The claim of the receiver: a record can only come once the kernel made
// this socket the receiver, so it ends the wait as accepted and stays queued
// for the record reader with the acknowledgement behind it.
TEST_F(channel_test, record_ahead_of_the_claims_acknowledgement_stays_queued)
{
    fake.queue.push_back(syscall_record);
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_claim_request(channel, AUDIT_SET, nullptr, 0), 1);
    // Peeking alone leaves the queue as it was, so a single receive without MSG_PEEK would mean a
    // message was lost to the record reader.
    for (int flags : fake.receive_flags)
        EXPECT_NE(flags & MSG_PEEK, 0) << "a receive took a message off the queue";
    ASSERT_EQ(fake.queue.size(), 2u);
    // Byte 4 is the low byte of the type on a little-endian machine, as the length takes bytes 0
    // to 3. AUDIT_SYSCALL is 1300, or 0x514, so 0x14 is expected, and the record is still in
    // front.
    EXPECT_EQ(fake.queue.front().bytes[4], AUDIT_SYSCALL & 0xff);
}

TEST_F(channel_test, claim_without_records_reads_its_acknowledgement)
{
    // The first acknowledgement belongs to number 7 and is dropped. Without a record in the queue
    // a claim behaves like an ordinary request and returns its own refusal.
    fake.queue.push_back(acknowledgement(0, 7));
    fake.queue.push_back(acknowledgement(-EEXIST));
    EXPECT_EQ(audit_claim_request(channel, AUDIT_SET, nullptr, 0), -EEXIST);
    EXPECT_TRUE(fake.queue.empty());
}

TEST_F(channel_test, sequence_wraps_to_one)
{
    // The number after the largest must be 1: a negative one would read as an error and 0 as a
    // short send.
    channel.sequence = INT32_MAX;
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), 1);
    EXPECT_EQ(sent_header(0).nlmsg_seq, 1u);
    EXPECT_EQ(channel.sequence, 1);
}

TEST_F(channel_test, short_send_gives_zero_without_waiting)
{
    fake.short_send = true;
    // Queued although it must not be read: after a partial send the kernel has no whole request to
    // answer, so waiting would only take a message meant for something else.
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), 0);
    EXPECT_TRUE(fake.receive_flags.empty());
    EXPECT_EQ(fake.polls, 0);
}

TEST_F(channel_test, interrupted_send_retried)
{
    fake.send_errors = {EINTR, EINTR};
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), 1);
    // The fake records the interrupted attempts as well, two failures and the send that went
    // through.
    EXPECT_EQ(fake.sent.size(), 3u);
}

TEST_F(channel_test, failed_send_negated)
{
    // Any answer queued is left alone, as a request that was not sent cannot have one.
    fake.send_errors = {ECONNREFUSED};
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), -ECONNREFUSED);
    EXPECT_TRUE(fake.receive_flags.empty());
}

TEST_F(channel_test, silent_kernel_gives_up_after_81_peeks)
{
    // The queue is empty, so each round polls once and peeks once until the limit of 81 is
    // reached. The limit keeps a silent kernel from blocking the caller for good.
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), -EAGAIN);
    EXPECT_EQ(fake.receive_flags.size(), 81u);
    EXPECT_EQ(fake.polls, 81);
}

// A daemon that fell behind is told of the records the kernel dropped when it
// next receives, ahead of everything queued: its stop request must still be
// answered, or the stop fails with auditing already off.
TEST_F(channel_test, dropped_records_reported_during_the_wait_are_passed_over)
{
    fake.queue.push_back(failed_receive(ENOBUFS));
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), 1);
    EXPECT_TRUE(fake.queue.empty());
}

TEST_F(channel_test, interrupted_poll_repeated)
{
    // Two interrupted polls are repeated; the third fails otherwise, and the request goes on to
    // the peek, which finds the answer. That makes three polls and one round.
    fake.poll_errors = {EINTR, EINTR, EINVAL};  // EINTR repeats; another failure goes on
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), 1);
    EXPECT_EQ(fake.polls, 3);
}

TEST_F(channel_test, malformed_acknowledgement_gives_einval)
{
    // The length field says 8, less than the 16-byte header, though 36 bytes arrive. A plain
    // receive gives 0 for such a message, which a request must not pass on, since 0 there means a
    // short send.
    fake.queue.push_back(raw_datagram(8, NLMSG_ERROR, 20));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), -EINVAL);
}

// Well formed as a message, yet too short for the error code and the copy of
// the request's header: even one carrying this request's sequence number is
// taken off the queue and refused.
struct short_acknowledgement_case {
    const char* name;
    // May be less than the bytes delivered, which shows that the size is judged by this field.
    std::uint32_t length_field;
    std::size_t data_size;
};

void PrintTo(const short_acknowledgement_case& c, std::ostream* out)
{
    *out << c.name;
}

class short_acknowledgement : public channel_test,
                              public ::testing::WithParamInterface<short_acknowledgement_case> {};

TEST_P(short_acknowledgement, gives_ebadmsg)
{
    const short_acknowledgement_case& c = GetParam();
    canned_datagram truncated = raw_datagram(c.length_field, NLMSG_ERROR, c.data_size);
    // Gives the message the request's own number, so it is refused for its length and not passed
    // over as a late answer.
    truncated.answers_last_request = true;
    fake.queue.push_back(truncated);
    fake.queue.push_back(acknowledgement(0));
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), -EBADMSG);
    EXPECT_EQ(fake.queue.size(), 1u);  // the short one taken, the next one left
}

// A whole acknowledgement is 36 bytes: the header, a 4-byte error code and the 16-byte copy of the
// request's header. The cases claim 16, 20 and 35; the last delivers all 36 bytes and is still too
// short by its length field.
INSTANTIATE_TEST_SUITE_P(
    cases, short_acknowledgement,
    ::testing::Values(short_acknowledgement_case{"header_only", NLMSG_HDRLEN, 0},
                      short_acknowledgement_case{"error_code_only", NLMSG_HDRLEN + 4, 4},
                      short_acknowledgement_case{"one_byte_short",
                                                 NLMSG_LENGTH(sizeof(nlmsgerr)) - 1,
                                                 sizeof(nlmsgerr)}),
    case_name());

TEST_F(channel_test, foreign_acknowledgement_gives_einval)
{
    canned_datagram forged = acknowledgement(0);
    // Its content is an acceptance of this very request, so only the sender's port can lead to the
    // refusal. It ends the wait at once and is not passed over like a late answer.
    forged.sender_port = 77;
    fake.queue.push_back(forged);
    EXPECT_EQ(audit_request(channel, AUDIT_SET, nullptr, 0), -EINVAL);
}

// Every failure is the returned value: whatever errno held before the call
// (a stale EINTR included) changes neither the result nor the calls made.
struct stale_errno_case {
    const char* name;
    // Queues what it needs and makes one call. The cases that need a channel of their own create
    // it inside and ignore the one passed in.
    std::function<int(audit_channel&, audit_reply_record&)> run;
    int result;
};

void PrintTo(const stale_errno_case& c, std::ostream* out)
{
    *out << c.name;
}

// Does not build on channel_test, because the test sets up a new fake kernel and channel for each
// errno value instead of one for the whole test.
class stale_errno : public ::testing::TestWithParam<stale_errno_case> {};

TEST_P(stale_errno, result_unchanged)
{
    const stale_errno_case& c = GetParam();
    for (int stale : {0, EINTR, EAGAIN, ENOBUFS, EEXIST, EBADF}) {
        // A new scope on each round, so that the sequence number starts at 1 again and messages or
        // errors of the previous round are gone.
        fake_kernel_scope scope;
        audit_channel channel = fake_channel();
        auto reply = std::make_unique<audit_reply_record>();
        // Set after the objects are built, as allocating and opening may change errno themselves.
        errno = stale;
        EXPECT_EQ(c.run(channel, *reply), c.result) << "errno " << stale << " before the call";
        // A stale EINTR taken for an interrupted send would send the message twice.
        EXPECT_LE(fake.sent.size(), 1u) << "errno " << stale << " before the call";
    }
}

// Covers opening, requesting and receiving, with failures found by the channel itself, such as a
// closed descriptor or an oversized payload, as well as those from the fake kernel. The accepted
// request is there because a success must not turn into a failure either.
INSTANTIATE_TEST_SUITE_P(
    cases, stale_errno,
    ::testing::Values(
        stale_errno_case{"refused_open",
                         [](audit_channel&, audit_reply_record&) {
                             audit_channel opened;
                             opened.calls = &fake_kernel_calls;
                             // Takes effect on the next open only if it is set after the fixture
                             // channel has been made, hence here and not before the round.
                             fake.socket_error = EACCES;
                             return audit_channel_open(opened);
                         },
                         -EACCES},
        stale_errno_case{"request_on_closed_channel",
                         [](audit_channel&, audit_reply_record&) {
                             audit_channel closed;
                             closed.calls = &fake_kernel_calls;
                             return audit_request(closed, AUDIT_SET, nullptr, 0);
                         },
                         -EBADF},
        stale_errno_case{"oversized_request",
                         [](audit_channel& channel, audit_reply_record&) {
                             std::vector<unsigned char> payload(8953);
                             return audit_request(channel, AUDIT_ADD_RULE, payload.data(),
                                                  payload.size());
                         },
                         -EINVAL},
        stale_errno_case{"kernel_refusal",
                         [](audit_channel& channel, audit_reply_record&) {
                             fake.queue.push_back(acknowledgement(-EPERM));
                             return audit_request(channel, AUDIT_SET, nullptr, 0);
                         },
                         -EPERM},
        stale_errno_case{"short_acknowledgement",
                         [](audit_channel& channel, audit_reply_record&) {
                             fake.queue.push_back(raw_datagram(NLMSG_HDRLEN, NLMSG_ERROR, 0));
                             return audit_request(channel, AUDIT_SET, nullptr, 0);
                         },
                         -EBADMSG},
        stale_errno_case{"malformed_answer",
                         [](audit_channel& channel, audit_reply_record&) {
                             fake.queue.push_back(raw_datagram(8, NLMSG_ERROR, 20));
                             return audit_request(channel, AUDIT_SET, nullptr, 0);
                         },
                         -EINVAL},
        stale_errno_case{"accepted_request",
                         [](audit_channel& channel, audit_reply_record&) {
                             fake.queue.push_back(acknowledgement(0));
                             return audit_request(channel, AUDIT_SET, nullptr, 0);
                         },
                         1},
        stale_errno_case{"reply_from_a_foreign_sender",
                         [](audit_channel& channel, audit_reply_record& reply) {
                             canned_datagram foreign = acknowledgement(0, 1);
                             foreign.sender_port = 1;
                             fake.queue.push_back(foreign);
                             return audit_get_reply(channel, reply, 0);
                         },
                         -EINVAL},
        stale_errno_case{"reply_with_an_odd_address",
                         [](audit_channel& channel, audit_reply_record& reply) {
                             canned_datagram odd = acknowledgement(0, 1);
                             odd.address_length = 8;
                             fake.queue.push_back(odd);
                             return audit_get_reply(channel, reply, 0);
                         },
                         -EPROTO},
        stale_errno_case{"reply_on_closed_channel",
                         [](audit_channel&, audit_reply_record& reply) {
                             audit_channel closed;
                             closed.calls = &fake_kernel_calls;
                             return audit_get_reply(closed, reply, 0);
                         },
                         -EBADF}),
    case_name());

// A status query: no acknowledgement asked for, the answer of its own
// sequence number taken, whatever came before it; an answer shorter than the
// structure (an older kernel's) zero-filled, a longer one (a later kernel's)
// cut, and how much came reported.

canned_datagram status_answer(std::uint32_t sequence, std::uint32_t lost, std::size_t size)
{
    // Everything but the two fields set below is zero, and size decides how much of the structure
    // is sent, so a test can play an older or a later kernel.
    audit_status status{};
    status.lost = lost;
    status.backlog_wait_time_actual = 0x77777777;  // seen only where the answer holds it
    return status_reply(status, size, sequence);
}

// An answer whose datagram is longer than its length field says: the kernel
// pads a message to four bytes, and the padding is not the status.
canned_datagram padded_answer(std::uint32_t sequence, std::uint32_t lost, std::size_t size)
{
    canned_datagram datagram = status_answer(sequence, lost, size);
    // With a size of 34 the message is 50 bytes long, and rounding up to 52 plus 4 more makes 56.
    // The six added bytes are 0xee, so any of them copied into the status would show where a zero
    // is expected.
    datagram.bytes.resize(NLMSG_ALIGN(datagram.bytes.size()) + 4, 0xee);
    return datagram;
}

struct query_case {
    std::string name;
    std::vector<canned_datagram> queued;
    // The sequence number, 1 for the first query of a channel, or a negative error.
    int expected;              // audit_query()'s result
    std::uint32_t lost;        // in the answer taken, when it succeeded
    std::size_t answered = 0;  // the data bytes it reported, when it succeeded
};

void PrintTo(const query_case& c, std::ostream* out)
{
    *out << c.name;
}

class status_query : public ::testing::TestWithParam<query_case> {
protected:
    fake_kernel_scope scope;
    audit_channel channel = fake_channel();
};

TEST_P(status_query, answer)
{
    for (const canned_datagram& datagram : GetParam().queued)
        fake.queue.push_back(datagram);
    audit_status status;
    std::memset(&status, 0xaa, sizeof status);  // what a caller's stack might hold
    // A value no answer here has, to show that the size is written only on success.
    std::size_t answered = 12345;
    // Sends an AUDIT_GET, waits for an answer of type AUDIT_GET and accepts it from 32 bytes up.
    // 32 bytes reach to the end of the backlog count, so lost is within even the shortest answer.
    EXPECT_EQ(audit_query(channel, AUDIT_GET, AUDIT_GET, &status, sizeof status, 32, answered),
              GetParam().expected);
    if (GetParam().expected > 0) {
        EXPECT_EQ(status.lost, GetParam().lost);
        EXPECT_EQ(answered, GetParam().answered);
        unsigned char bytes[sizeof status];
        std::memcpy(bytes, &status, sizeof status);
        // Starts at the first byte the kernel did not send: 34 for the padded answer, which leaves
        // ten bytes to be zero. An answer of 52 bytes is capped at the structure's 44, and the
        // loop does not run.
        for (std::size_t i = std::min(answered, sizeof status); i < sizeof status; ++i)
            EXPECT_EQ(bytes[i], 0) << "byte " << i << " is not the kernel's: zero";
        if (answered >= sizeof status) {
            EXPECT_EQ(status.backlog_wait_time_actual, 0x77777777u);
        }
    } else {
        EXPECT_EQ(answered, 12345u) << "left alone without an answer";
    }
    ASSERT_EQ(fake.sent.size(), 1u);
    nlmsghdr header;
    std::memcpy(&header, fake.sent[0].data(), sizeof header);
    EXPECT_EQ(header.nlmsg_type, AUDIT_GET);
    // Without NLM_F_ACK the status itself is the answer, and a successful query leaves no
    // acknowledgement behind in the queue.
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST);
    EXPECT_EQ(header.nlmsg_len, NLMSG_HDRLEN);
}

// Answers numbered 9 and 8 are passed over for the one numbered 1, and so is an acknowledgement
// without an error that has the right number, as it carries no status. An acknowledgement with an
// error ends the query with that error. The least size is tried at 31 and 32 bytes. Silence gives
// -ETIMEDOUT here, not the -EAGAIN of a request.
INSTANTIATE_TEST_SUITE_P(
    cases, status_query,
    ::testing::Values(
        query_case{"answer_alone", {status_answer(1, 7, sizeof(audit_status))}, 1, 7, 44},
        query_case{"late_answer_of_an_earlier_query_passed_over",
                   {status_answer(9, 1, sizeof(audit_status)), acknowledgement(0, 8),
                    status_answer(1, 4, sizeof(audit_status))},
                   1, 4, 44},
        query_case{"plain_acknowledgement_before_the_answer",
                   {acknowledgement(0, 1), status_answer(1, 5, sizeof(audit_status))}, 1, 5, 44},
        query_case{"answer_of_40_bytes_zero_filled", {status_answer(1, 3, 40)}, 1, 3, 40},
        query_case{"answer_of_36_bytes_zero_filled", {status_answer(1, 3, 36)}, 1, 3, 36},
        query_case{"answer_of_the_least_zero_filled", {status_answer(1, 2, 32)}, 1, 2, 32},
        query_case{"answer_longer_from_a_later_kernel_cut", {status_answer(1, 6, 52)}, 1, 6, 52},
        query_case{"padding_after_the_length_is_not_data", {padded_answer(1, 8, 34)}, 1, 8, 34},
        query_case{"refused", {acknowledgement(-EPERM, 1)}, -EPERM, 0},
        query_case{"answer_too_short", {status_answer(1, 0, 8)}, -EBADMSG, 0},
        query_case{"answer_one_byte_short_of_the_least", {status_answer(1, 0, 31)}, -EBADMSG, 0},
        query_case{"no_answer", {}, -ETIMEDOUT, 0}),
    case_name());

}  // namespace
