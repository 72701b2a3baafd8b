// Taking audit records off the socket: the messages of one wake-up in one
// receive call, each entry judged as a single receive would judge it, and the
// text of each record cut to what really arrived.
#include <gtest/gtest.h>
#include <linux/audit.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audit/netlink_channel.h"
#include "audit/record_intake.h"
#include "case_name.h"
#include "fake_kernel.h"
#include "records.h"

namespace {

// One entry of a batch, as batch_record() gives it.
struct entry {
    int result;  // 1: a record; 0: dropped; negative: the failed receive's errno value
    int type = 0;
    std::string text;

    bool operator==(const entry&) const = default;
};

void PrintTo(const entry& e, std::ostream* out)
{
    *out << "{" << e.result;
    if (e.result == 1)
        *out << ", type " << e.type << ", \"" << e.text << "\"";
    *out << "}";
}

entry record_entry(int type, const std::string& text)
{
    return {1, type, text};
}

const entry dropped{0, 0, {}};

entry failed(int error)
{
    return {-error, 0, {}};
}

std::string comm_record(const std::string& comm)
{
    call c;
    c.comm_field = in_quotes(comm);
    return syscall_text(c);
}

std::string path_record(const std::string& path)
{
    return path_text(in_quotes(path), "NORMAL");
}

// A record whose bytes fill the receive buffer, with the given length field.
canned_datagram filling_record(std::uint32_t length_field)
{
    std::string text = comm_record("big");
    text.resize(AUDIT_MESSAGE_BUFFER - NLMSG_HDRLEN, 'x');
    return record_datagram(AUDIT_SYSCALL, text, length_field);
}

class intake_test : public ::testing::Test {
protected:
    fake_kernel_scope scope;
    audit_channel channel = fake_channel();
    std::unique_ptr<audit_reply_batch> batch = std::make_unique<audit_reply_batch>();

    void SetUp() override
    {
        batch_prepare(*batch);
        // What earlier batches left in the slots: no record's text may run into it.
        for (audit_reply_record& reply : batch->replies)
            std::memset(reply.message, 'z', sizeof reply.message);
    }

    static void queue(canned_datagram datagram) { fake.queue.push_back(std::move(datagram)); }

    // One receive call's entries.
    std::vector<entry> receive()
    {
        audit_get_replies(channel, *batch);
        std::vector<entry> entries;
        for (int i = 0; i < batch->count; ++i) {
            audit_record record;
            int result = batch_record(*batch, i, record);
            entries.push_back(result == 1 ? record_entry(record.type, std::string(record.text))
                                          : entry{result, 0, {}});
        }
        return entries;
    }
};

// Each message is judged the same whether it arrives alone or in a burst,
// between two records taken in the same call. A failed receive in a burst
// ends the call at the records before it; the kernel reports it to the next
// call, and the one after goes on with the stream.
enum class arrival { alone, in_a_burst };

struct judged_case {
    std::string name;
    canned_datagram datagram;
    entry expected;
};

struct placed_case {
    std::string name;
    judged_case judged;
    arrival how;
};

void PrintTo(const placed_case& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<judged_case> judged_cases()
{
    std::string counted = "nametype=NORMAL name=\"/data/b\"";
    std::string largest = comm_record("ok");
    largest.resize(AUDIT_DATA_MAX - 1, 'x');
    std::string beyond = path_record("/data/beyond");
    canned_datagram shorter_than_header = record_datagram(AUDIT_PATH, path_record("/data/t"));
    shorter_than_header.bytes.resize(10);
    canned_datagram foreign = record_datagram(AUDIT_PATH, path_record("/data/f"));
    foreign.sender_port = 4242;
    canned_datagram odd_address = record_datagram(AUDIT_PATH, path_record("/data/o"));
    odd_address.address_length = 8;

    return {
        {"whole_text", record_datagram(AUDIT_SYSCALL, comm_record("sh")),
         record_entry(AUDIT_SYSCALL, comm_record("sh"))},
        // The kernel's length field counts the text; bytes after it are not read.
        {"text_cut_at_length_field",
         record_datagram(AUDIT_PATH, counted + " x=1", static_cast<long>(counted.size())),
         record_entry(AUDIT_PATH, counted)},
        // A length field claiming more text than arrived: the text ends with
        // what arrived, not in the bytes an earlier message left behind.
        {"text_ends_at_received_bytes", record_datagram(AUDIT_SYSCALL, "comm=\"q", 20),
         record_entry(AUDIT_SYSCALL, "comm=\"q")},
        {"largest_length_field", record_datagram(AUDIT_SYSCALL, largest, AUDIT_DATA_MAX - 1),
         record_entry(AUDIT_SYSCALL, largest)},
        {"length_field_8970", filling_record(8970), dropped},
        {"length_field_8971", filling_record(8971), dropped},
        {"length_field_8972", filling_record(8972), dropped},
        {"length_field_beyond_received",
         record_datagram(AUDIT_PATH, beyond, static_cast<long>(NLMSG_HDRLEN + beyond.size() + 1)),
         dropped},
        {"length_field_below_header", record_datagram(AUDIT_PATH, path_record("/data/small"), 15),
         dropped},
        {"shorter_than_header", shorter_than_header, dropped},
        {"foreign_sender", foreign, failed(EINVAL)},
        {"odd_sender_address", odd_address, failed(EPROTO)},
        {"records_lost", failed_receive(ENOBUFS), failed(ENOBUFS)},
        {"receive_failed_ENOTSOCK", failed_receive(ENOTSOCK), failed(ENOTSOCK)},
        {"receive_failed_EBADF", failed_receive(EBADF), failed(EBADF)},
        {"receive_failed_ENOMEM", failed_receive(ENOMEM), failed(ENOMEM)},
        {"receive_failed_ECONNREFUSED", failed_receive(ECONNREFUSED), failed(ECONNREFUSED)},
    };
}

std::vector<placed_case> placed_cases()
{
    std::vector<placed_case> cases;
    for (const judged_case& c : judged_cases()) {
        cases.push_back({c.name + "_alone", c, arrival::alone});
        cases.push_back({c.name + "_in_a_burst", c, arrival::in_a_burst});
    }
    return cases;
}

class judged_entry : public intake_test, public ::testing::WithParamInterface<placed_case> {};

TEST_P(judged_entry, as_a_single_receive_judges_it)
{
    const placed_case& c = GetParam();
    const canned_datagram& datagram = c.judged.datagram;
    if (c.how == arrival::alone) {
        queue(datagram);
        EXPECT_EQ(receive(), std::vector<entry>{c.judged.expected});
        EXPECT_EQ(fake.batch_flags, std::vector<int>{MSG_WAITFORONE});
        EXPECT_TRUE(fake.queue.empty());
        return;
    }
    entry before = record_entry(AUDIT_SYSCALL, comm_record("before"));
    entry after = record_entry(AUDIT_PATH, path_record("/data/after"));
    queue(record_datagram(before.type, before.text));
    queue(datagram);
    queue(record_datagram(after.type, after.text));
    if (datagram.error == 0) {
        EXPECT_EQ(receive(), (std::vector<entry>{before, c.judged.expected, after}));
        EXPECT_EQ(fake.batch_sizes, std::vector<unsigned>{3});
    } else {
        EXPECT_EQ(receive(), std::vector<entry>{before});
        EXPECT_EQ(receive(), std::vector<entry>{c.judged.expected});
        EXPECT_EQ(receive(), std::vector<entry>{after});
        EXPECT_EQ(fake.batch_sizes, (std::vector<unsigned>{1, 0, 1}));
    }
    EXPECT_TRUE(fake.queue.empty());
}

INSTANTIATE_TEST_SUITE_P(cases, judged_entry, ::testing::ValuesIn(placed_cases()), case_name());

TEST_F(intake_test, burst_taken_in_one_call_that_waits_for_the_first_only)
{
    const std::vector<entry> burst = {
        record_entry(AUDIT_SYSCALL, comm_record("cp")),
        record_entry(AUDIT_CWD, cwd_text("\"/data\"")),
        record_entry(AUDIT_PATH, path_text("\"sub/\"", "PARENT")),
        record_entry(AUDIT_PATH, path_text("\"sub/x\"", "CREATE")),
        record_entry(AUDIT_EOE, stamp),
    };
    for (const entry& e : burst)
        queue(record_datagram(e.type, e.text));
    EXPECT_EQ(receive(), burst);
    EXPECT_EQ(fake.batch_flags, std::vector<int>{MSG_WAITFORONE});
    EXPECT_EQ(fake.batch_sizes, std::vector<unsigned>{5});
    EXPECT_TRUE(fake.receive_flags.empty());  // no single receives
    EXPECT_TRUE(fake.queue.empty());
}

TEST_F(intake_test, at_most_a_batch_per_call_in_the_order_of_arrival)
{
    std::vector<entry> expected;
    for (int i = 0; i < AUDIT_BATCH_MAX + 3; ++i) {
        expected.push_back(record_entry(AUDIT_PATH, path_record("/data/f" + std::to_string(i))));
        queue(record_datagram(AUDIT_PATH, expected.back().text));
    }
    std::vector<entry> got = receive();
    EXPECT_EQ(got.size(), static_cast<std::size_t>(AUDIT_BATCH_MAX));
    EXPECT_EQ(fake.queue.size(), 3u);
    for (const entry& e : receive())
        got.push_back(e);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fake.batch_sizes, (std::vector<unsigned>{AUDIT_BATCH_MAX, 3}));
}

TEST_F(intake_test, no_stale_bytes_from_an_earlier_batch)
{
    // Each slot keeps what an earlier batch left in it; a short message that
    // claims more text than it carries must not pick those bytes up.
    const std::string longer = "comm=\"qz\" exe=\"/bin/x\" key=(null)";
    queue(record_datagram(AUDIT_SYSCALL, longer));
    queue(record_datagram(AUDIT_SYSCALL, longer));
    EXPECT_EQ(receive(), (std::vector<entry>{record_entry(AUDIT_SYSCALL, longer),
                                             record_entry(AUDIT_SYSCALL, longer)}));
    queue(record_datagram(AUDIT_SYSCALL, "comm=\"q", 20));
    queue(record_datagram(AUDIT_SYSCALL, "comm=\"q", 20));
    EXPECT_EQ(receive(), (std::vector<entry>{record_entry(AUDIT_SYSCALL, "comm=\"q"),
                                             record_entry(AUDIT_SYSCALL, "comm=\"q")}));
}

TEST_F(intake_test, interrupted_first_receive_retried)
{
    queue(failed_receive(EINTR));
    queue(failed_receive(EINTR));
    queue(record_datagram(AUDIT_PATH, path_record("/data/a")));
    EXPECT_EQ(receive(), std::vector<entry>{record_entry(AUDIT_PATH, path_record("/data/a"))});
    EXPECT_EQ(fake.batch_sizes, (std::vector<unsigned>{0, 0, 1}));
    EXPECT_TRUE(fake.queue.empty());
}

TEST_F(intake_test, closed_channel_gives_one_ebadf_entry_without_receiving)
{
    audit_channel closed;
    closed.calls = &fake_kernel_calls;
    queue(record_datagram(AUDIT_PATH, path_record("/data/a")));
    errno = EAGAIN;  // stale: the result does not come from errno
    audit_get_replies(closed, *batch);
    ASSERT_EQ(batch->count, 1);
    audit_record record;
    EXPECT_EQ(batch_record(*batch, 0, record), -EBADF);
    EXPECT_TRUE(fake.batch_flags.empty());
    EXPECT_EQ(fake.queue.size(), 1u);
}

// The multicast copy's length fields count the header: the same text comes
// out whole, and is cut where the field ends, as in the receiver's stream.
TEST_F(intake_test, multicast_length_fields_count_the_header)
{
    channel.multicast = true;
    std::string text = path_record("/data/m");
    queue(record_datagram(AUDIT_PATH, text, static_cast<long>(NLMSG_HDRLEN + text.size())));
    queue(record_datagram(AUDIT_PATH, text, static_cast<long>(NLMSG_HDRLEN + 10)));
    queue(record_datagram(AUDIT_PATH, text, static_cast<long>(NLMSG_HDRLEN + AUDIT_DATA_MAX)));
    EXPECT_EQ(receive(), (std::vector<entry>{record_entry(AUDIT_PATH, text),
                                             record_entry(AUDIT_PATH, text.substr(0, 10)),
                                             dropped}));
}

}  // namespace
