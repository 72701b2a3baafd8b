// The messages taken at one wake-up of the loop: through recvmmsg, or one
// recvfrom at a time when the seam has no recvmmsg. Either way each message is
// judged and handled as a single one would be, in the order of arrival.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "analysis/record_reader.h"
#include "audit/netlink_channel.h"
#include "daemon/settings.h"
#include "fake_kernel.h"
#include "records.h"
#include "unit_fixture.h"

namespace {

// Queues datagrams in the fake kernel, calls read_audit_events, then compares the reports made and
// what is left in the queue. The whole suite runs once for each value of receives, so both ways of
// receiving have to give the same results. Records are handled in queue order, which is why a
// SYSCALL record is queued ahead of the PATH records that are to carry its comm. The descriptor is
// just a number handed to the reader.
constexpr int any_fd = 7;

enum class receives { one_at_a_time, batched };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// enum.
void PrintTo(receives how, std::ostream* out)
{
    *out << (how == receives::batched ? "batched" : "one_at_a_time");
}

class read_audit_events_test : public analysis_test, public ::testing::WithParamInterface<receives> {
protected:
    kernel_swap swap;

    // GoogleTest calls only the most derived SetUp, so the base one is called by hand; without
    // that its preparation would be skipped.
    void SetUp() override
    {
        analysis_test::SetUp();
        if (GetParam() == receives::batched)
            use_batched_receives();
    }

    void queue(canned_datagram datagram) { fake.queue.push_back(std::move(datagram)); }
    // With no SYSCALL record before it, such a path is reported with the comm "unknown".
    void queue_path(const std::string& path)
    {
        queue(audit_record(AUDIT_PATH, path_text(in_quotes(path), "NORMAL")));
    }
};

std::string comm_record(const std::string& comm)
{
    call c;
    c.comm_field = in_quotes(comm);
    return syscall_text(c);
}

TEST_P(read_audit_events_test, one_call_in_one_wake_up)
{
    queue(audit_record(AUDIT_SYSCALL, comm_record("cp")));
    queue(audit_record(AUDIT_CWD, cwd_text("\"/data\"")));
    queue(audit_record(AUDIT_PATH, path_text("\"sub/\"", "PARENT")));
    // The relative name is joined to the CWD record's directory, giving /data/sub/x. The PARENT
    // record before it adds no report of its own.
    queue(audit_record(AUDIT_PATH, path_text("\"sub/x\"", "CREATE")));
    queue(audit_record(1320, stamp));  // end of event
    read_audit_events(any_fd);
    EXPECT_TRUE(fake.queue.empty());
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("cp", "/data/sub/x", true)});
}

TEST_P(read_audit_events_test, at_most_a_batch_per_wake_up)
{
    std::vector<std::string> expected;
    // Three more than one call may take: the first call must leave exactly 3 queued, and the
    // second must fetch them.
    for (int i = 0; i < AUDIT_BATCH_MAX + 3; ++i) {
        std::string path = "/data/f" + std::to_string(i);
        queue_path(path);
        expected.push_back(complaint("unknown", path, false));
    }
    read_audit_events(any_fd);
    EXPECT_EQ(fake.queue.size(), 3u);
    EXPECT_EQ(captured.reports.size(), static_cast<std::size_t>(AUDIT_BATCH_MAX));
    read_audit_events(any_fd);
    EXPECT_TRUE(fake.queue.empty());
    EXPECT_EQ(report_texts(), expected);  // in the order of arrival
}

TEST_P(read_audit_events_test, no_stale_bytes_from_an_earlier_batch)
{
    // Each slot keeps what an earlier batch left in it; a short message that
    // claims more text than it carries must not pick those bytes up.
    queue(audit_record(AUDIT_SYSCALL, "comm=\"qz\" exe=\"/bin/x\" key=(null)"));
    // Two long messages, so that two slots hold old bytes when the two short ones arrive.
    queue(audit_record(AUDIT_SYSCALL, "comm=\"qz\" exe=\"/bin/x\" key=(null)"));
    read_audit_events(any_fd);
    // The text has 7 bytes but claims 20. With the old bytes behind it, it would read comm="qz"
    // followed by a space, a complete field; cut at 7 the quote stays open and there is no comm.
    queue(audit_record(AUDIT_SYSCALL, "comm=\"q", 20));
    queue(audit_record(AUDIT_SYSCALL, "comm=\"q", 20));
    queue_path("/data/a");
    read_audit_events(any_fd);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("unknown", "/data/a", false)});
}

TEST_P(read_audit_events_test, dropped_messages_leave_the_rest)
{
    queue(audit_record(AUDIT_SYSCALL, comm_record("sh")));
    std::string beyond = path_text("\"/data/beyond\"", "NORMAL");
    // One byte more than the header and text together, so the claim cannot be met by what was
    // received.
    queue(audit_record(AUDIT_PATH, beyond, static_cast<long>(NLMSG_HDRLEN + beyond.size() + 1)));
    std::string big = path_text("\"/data/big\"", "NORMAL");
    // Padding with spaces leaves the name field readable, so only the length check keeps /data/big
    // out of the reports.
    big.resize(AUDIT_MESSAGE_BUFFER - NLMSG_HDRLEN, ' ');
    queue(audit_record(AUDIT_PATH, big, 8970));
    queue_path("/data/a");
    read_audit_events(any_fd);
    EXPECT_TRUE(fake.queue.empty());
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "/data/a", false)});
}

TEST_P(read_audit_events_test, lost_records_in_a_burst_warned_and_reading_goes_on)
{
    queue_path("/data/before");
    canned_datagram lost;
    lost.error = ENOBUFS;
    queue(lost);
    queue_path("/data/after");
    ::testing::internal::CaptureStderr();
    // How many calls it takes may depend on whether the error ends a batch early. The bound of 3
    // makes a reader that never empties the queue fail the check below instead of looping forever.
    for (int wake_ups = 0; wake_ups < 3 && !fake.queue.empty(); ++wake_ups)
        read_audit_events(any_fd);
    std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fake.queue.empty());
    EXPECT_NE(warning.find("audit_get_reply: No buffer space available"), std::string::npos) << warning;
    EXPECT_EQ(report_texts(), (std::vector<std::string>{complaint("unknown", "/data/before", false),
                                                        complaint("unknown", "/data/after", false)}));
}

TEST_P(read_audit_events_test, interrupted_first_receive_retried)
{
    canned_datagram interrupted;
    interrupted.error = EINTR;
    queue(interrupted);
    queue_path("/data/a");
    // A single call has to get past EINTR and still deliver the message behind it.
    read_audit_events(any_fd);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("unknown", "/data/a", false)});
}

TEST_P(read_audit_events_test, foreign_sender_in_a_burst_stops_with_status_1)
{
    settings.debug = 1;
    queue_path("/data/a");
    canned_datagram foreign = audit_record(AUDIT_PATH, path_text("\"/data/f\"", "NORMAL"));
    // Messages from the kernel carry netlink port 0, so any other port marks a foreign sender.
    foreign.sender_port = 999;
    queue(foreign);
    // The call runs in a child process: its exit status and standard error are what is checked,
    // and the queue of this process stays as it was.
    EXPECT_EXIT(read_audit_events(any_fd), ::testing::ExitedWithCode(1), "audit_get_reply: Invalid argument");
}

TEST_P(read_audit_events_test, receive_failure_stops_with_status_1)
{
    settings.debug = 1;
    canned_datagram failing;
    // Neither EINTR, which is retried, nor ENOBUFS, which is only warned about, so it has to be
    // fatal.
    failing.error = ENOTSOCK;
    queue(failing);
    EXPECT_EXIT(read_audit_events(any_fd), ::testing::ExitedWithCode(1), "audit_get_reply");
}

INSTANTIATE_TEST_SUITE_P(receives, read_audit_events_test,
                         ::testing::Values(receives::one_at_a_time, receives::batched),
                         [](const ::testing::TestParamInfo<receives>& param_info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ.
                             return param_info.param == receives::batched ? std::string("batched")
                                                                          : std::string("one_at_a_time");
                         });

}  // namespace
