// audit_request and audit_get_reply against the real kernel, in this process:
// the size limit, the kernel's refusal of a duplicate rule, the sequence wrap,
// and a datagram from a local sender that is not the kernel.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "audit/audit_requests.h"
#include "audit/kernel_calls.h"
#include "audit/netlink_channel.h"
#include "common/unique_fd.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;

namespace {

// What went out through the channel, recorded on the way to the real kernel.
struct sent_message {
    std::size_t length;
    std::uint32_t sequence;
};
std::vector<sent_message> sent;

ssize_t recording_sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                         socklen_t to_len)
{
    nlmsghdr header{};
    std::memcpy(&header, buf, len < sizeof header ? len : sizeof header);
    sent.push_back({len, header.nlmsg_seq});
    return real_kernel_calls.sendto(fd, buf, len, flags, to, to_len);
}

// The real kernel underneath, every send recorded; restored afterwards.
class AuditRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sent.clear();
        recording_calls_ = real_kernel_calls;
        recording_calls_.sendto = recording_sendto;
        int opened = audit_channel_open(channel_);
        ASSERT_EQ(opened, 0) << std::strerror(-opened);
        channel_.calls = &recording_calls_;
    }

    // Nothing left on the socket.
    bool queue_empty()
    {
        char byte;
        return recv(channel_.fd.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
    }

    kernel_session session_;
    kernel_calls recording_calls_{};
    audit_channel channel_;
};

// A user message: with auditing off the kernel acknowledges it with 0 and
// records nothing, whatever its length.
int user_message(audit_channel& channel, std::size_t size)
{
    std::vector<char> text(size, 'q');
    return audit_request(channel, AUDIT_USER, text.data(), text.size());
}

}  // namespace

TEST_F(AuditRequest, LargestPayloadIsSentOneMoreIsRefusedUnsent)
{
    QUILLWARD_REQUIRE_KERNEL(session_);
    int result = user_message(channel_, 8952);
    ASSERT_GT(result, 0) << std::strerror(-result);
    EXPECT_EQ(result, channel_.sequence);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].length, 16u + 8952u);
    EXPECT_TRUE(queue_empty());

    const std::int32_t before = channel_.sequence;
    EXPECT_EQ(user_message(channel_, 8953), -EINVAL);
    EXPECT_EQ(sent.size(), 1u) << "nothing sent";
    EXPECT_EQ(channel_.sequence, before);

    audit_channel closed;
    EXPECT_EQ(audit_request(closed, AUDIT_USER, "x", 1), -EBADF);
    EXPECT_EQ(closed.sequence, 0);
}

TEST_F(AuditRequest, DuplicateRuleIsRefusedWithEexistAndTheAckTaken)
{
    QUILLWARD_REQUIRE_KERNEL(session_);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    session_.delete_rule_at_end(dir.path());

    watch_rule rules[WATCH_RULES_MAX];
    kernel_watch_rules(rules);
    int first = add_watch_rule(channel_, dir.path(), rules[0]);
    ASSERT_GT(first, 0) << std::strerror(-first);
    EXPECT_EQ(first, channel_.sequence);
    EXPECT_TRUE(queue_empty());

    EXPECT_EQ(add_watch_rule(channel_, dir.path(), rules[0]), -EEXIST);
    EXPECT_TRUE(queue_empty()) << "the acknowledgement stayed queued";
    EXPECT_EQ(rules_for_directory(dir.path()).size(), 1u);
}

TEST_F(AuditRequest, SequenceWrapsFromTheLargestValueToOne)
{
    QUILLWARD_REQUIRE_KERNEL(session_);
    channel_.sequence = INT32_MAX;
    EXPECT_EQ(user_message(channel_, 1), 1);
    EXPECT_EQ(user_message(channel_, 1), 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sequence, 1u);
    EXPECT_EQ(sent[1].sequence, 2u);
    EXPECT_TRUE(queue_empty());
}

// A local process can write to the socket's port (root may). Its datagram,
// shaped as the kernel's refusal, must be neither believed nor parsed.
TEST_F(AuditRequest, DatagramFromAnotherLocalSocketIsNotBelieved)
{
    QUILLWARD_REQUIRE_KERNEL(session_);
    // The first send binds the socket to a port of the kernel's choosing.
    ASSERT_GT(user_message(channel_, 1), 0);
    sockaddr_nl own{};
    socklen_t own_len = sizeof own;
    ASSERT_EQ(getsockname(channel_.fd.get(), reinterpret_cast<sockaddr*>(&own), &own_len), 0);
    ASSERT_NE(own.nl_pid, 0u);

    unique_fd forger(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_AUDIT));
    ASSERT_TRUE(forger.valid());
    struct {
        nlmsghdr header;
        nlmsgerr error;
    } forged{};
    forged.header.nlmsg_len = sizeof forged;
    forged.header.nlmsg_type = NLMSG_ERROR;
    forged.header.nlmsg_seq = static_cast<std::uint32_t>(channel_.sequence + 1);
    forged.error.error = -EEXIST;
    sockaddr_nl target{};
    target.nl_family = AF_NETLINK;
    target.nl_pid = own.nl_pid;
    auto forge = [&] {
        return sendto(forger.get(), &forged, sizeof forged, 0,
                      reinterpret_cast<sockaddr*>(&target), sizeof target);
    };

    ASSERT_EQ(forge(), static_cast<ssize_t>(sizeof forged)) << std::strerror(errno);
    audit_reply_record reply;
    reply.type = -1;
    EXPECT_EQ(audit_get_reply(channel_, reply, MSG_DONTWAIT), -EINVAL);
    EXPECT_EQ(reply.type, -1) << "the header was read";
    EXPECT_EQ(reply.payload, nullptr);
    EXPECT_TRUE(queue_empty());

    // Ahead of the kernel's acknowledgement, it ends the wait with -EINVAL,
    // not with the refusal it claims.
    ASSERT_EQ(forge(), static_cast<ssize_t>(sizeof forged));
    EXPECT_EQ(user_message(channel_, 1), -EINVAL);
}
