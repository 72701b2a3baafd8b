// One message from the audit socket: what is dropped, where the text ends, and
// which receive failures stop the daemon.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "analysis/record_reader.h"
#include "audit/netlink_channel.h"
#include "daemon/settings.h"
#include "fake_kernel.h"
#include "records.h"
#include "unit_fixture.h"

namespace {

constexpr int any_fd = 7;

class read_audit_event_test : public analysis_test {
protected:
    kernel_swap swap;

    void queue(canned_datagram datagram) { fake.queue.push_back(std::move(datagram)); }
    void read_all()
    {
        while (!fake.queue.empty())
            read_audit_event(any_fd);
    }
};

std::string comm_record(const std::string& comm)
{
    call c;
    c.comm_field = in_quotes(comm);
    return syscall_text(c);
}

TEST_F(read_audit_event_test, record_becomes_complaint)
{
    queue(audit_record(AUDIT_SYSCALL, comm_record("sh")));
    queue(audit_record(AUDIT_PATH, path_text("\"/data/a\"", "NORMAL")));
    read_all();
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "/data/a", false)});
    EXPECT_EQ(fake.receive_flags, (std::vector<int>{0, 0}));  // blocking receives
}

TEST_F(read_audit_event_test, oversized_length_field_dropped_without_touching_state)
{
    queue(audit_record(AUDIT_SYSCALL, comm_record("sh")));
    for (std::uint32_t length : {8970u, 8971u, 8972u}) {
        // As long as the receive buffer allows, so that only the reader's own test stops it.
        std::string text = comm_record("big");
        text.resize(AUDIT_MESSAGE_BUFFER - NLMSG_HDRLEN, 'x');
        queue(audit_record(AUDIT_SYSCALL, text, length));
        queue(audit_record(AUDIT_PATH, path_text("\"/data/o\"", "PARENT"), length));
    }
    queue(audit_record(AUDIT_PATH, path_text("\"x\"", "CREATE")));
    read_all();
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "x", true)});
}

TEST_F(read_audit_event_test, largest_accepted_length_field)
{
    std::string text = comm_record("ok");
    text.resize(8969, 'x');
    queue(audit_record(AUDIT_SYSCALL, text, 8969));
    queue(audit_record(AUDIT_PATH, path_text("\"/d/x\"", "NORMAL")));
    read_all();
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("ok", "/d/x", false)});
}

TEST_F(read_audit_event_test, malformed_message_dropped_and_reading_goes_on)
{
    queue(audit_record(AUDIT_SYSCALL, comm_record("sh")));
    // Each carries a path record that would give an event if it were read.
    std::string beyond = path_text("\"/data/beyond\"", "NORMAL");
    queue(audit_record(AUDIT_PATH, beyond, static_cast<long>(NLMSG_HDRLEN + beyond.size() + 1)));
    queue(audit_record(AUDIT_PATH, path_text("\"/data/small\"", "NORMAL"), 15));
    canned_datagram truncated = audit_record(AUDIT_PATH, path_text("\"/data/t\"", "NORMAL"));
    truncated.bytes.resize(10);  // shorter than a header
    queue(truncated);
    queue(audit_record(AUDIT_PATH, path_text("\"/data/a\"", "NORMAL")));
    read_all();
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "/data/a", false)});
}

TEST_F(read_audit_event_test, text_ends_at_received_bytes)
{
    // A longer message first leaves its bytes in the receive buffer; the short
    // one that follows claims more text than it carries. Read past what it
    // carried, the stale bytes would make its comm "qz".
    queue(audit_record(AUDIT_SYSCALL, "comm=\"qz\" exe=\"/bin/x\" key=(null)"));
    std::string short_text = "comm=\"q";
    queue(audit_record(AUDIT_SYSCALL, short_text, 20));
    queue(audit_record(AUDIT_PATH, path_text("\"/data/a\"", "NORMAL")));
    read_all();
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("unknown", "/data/a", false)});
}

TEST_F(read_audit_event_test, text_ends_at_length_field)
{
    // The kernel's length field counts the text; bytes after it are not read.
    // Cut there, the name field ends the text and gives no name.
    std::string counted = "nametype=NORMAL name=\"/data/b\"";
    queue(audit_record(AUDIT_PATH, counted + " x=1", static_cast<long>(counted.size())));
    queue(audit_record(AUDIT_PATH, counted + " x=1"));
    read_all();
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("unknown", "/data/b", false)});
}

TEST_F(read_audit_event_test, lost_records_warned_and_reading_goes_on)
{
    canned_datagram lost;
    lost.error = ENOBUFS;
    queue(lost);
    queue(audit_record(AUDIT_SYSCALL, comm_record("sh")));
    queue(audit_record(AUDIT_PATH, path_text("\"/data/a\"", "NORMAL")));
    ::testing::internal::CaptureStderr();
    read_all();
    std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("audit_get_reply"), std::string::npos) << warning;
    EXPECT_NE(warning.find("No buffer space available"), std::string::npos) << warning;
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "/data/a", false)});
}

TEST_F(read_audit_event_test, interrupted_receive_retried)
{
    canned_datagram interrupted;
    interrupted.error = EINTR;
    queue(interrupted);
    queue(audit_record(AUDIT_PATH, path_text("\"/data/a\"", "NORMAL")));
    read_audit_event(any_fd);
    EXPECT_TRUE(fake.queue.empty());
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("unknown", "/data/a", false)});
}

using read_audit_event_death = read_audit_event_test;

TEST_F(read_audit_event_death, other_receive_failure_stops_with_status_1)
{
    settings.debug = 1;  // fatal messages on standard error
    for (int error : {EBADF, ENOMEM, ECONNREFUSED}) {
        fake.queue.clear();
        canned_datagram failing;
        failing.error = error;
        queue(failing);
        EXPECT_EXIT(read_audit_event(any_fd), ::testing::ExitedWithCode(1), "audit_get_reply")
            << "errno " << error;
    }
}

TEST_F(read_audit_event_death, foreign_sender_stops_with_status_1)
{
    settings.debug = 1;
    canned_datagram foreign = audit_record(AUDIT_PATH, path_text("\"/data/a\"", "NORMAL"));
    foreign.sender_port = 4242;
    queue(foreign);
    EXPECT_EXIT(read_audit_event(any_fd), ::testing::ExitedWithCode(1),
                "audit_get_reply: Invalid argument");
}

}  // namespace
