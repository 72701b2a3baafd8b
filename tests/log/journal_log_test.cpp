// What reaches the journal's socket: libsystemd's sender lays out each field
// NAME=VALUE and a newline, or, for a value holding a newline, NAME, a
// newline, the length as 64-bit little endian, the value and a newline; the
// log sends a report with fields as one entry, bounded, and gives the system
// log what the journal does not take. Runs as root, with sockets of the
// test's own at /run/systemd/journal/socket and /dev/log (private_mounts.h).
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "case_name.h"
#include "common/journal_log.h"
#include "common/log.h"
#include "common/log_line.h"
#include "private_mounts.h"

namespace {

constexpr char journal_path[] = "/run/systemd/journal/socket";
using namespace std::string_literals;

class journal_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(private_mounts(), ""); }

    void SetUp() override
    {
        journal = bound_socket(journal_path);
        system_log = bound_socket("/dev/log");
        ASSERT_TRUE(journal.valid() && system_log.valid());
        log_finish();  // the log looks for the journal anew
        log_init(log_channel::system_log);
    }

    void TearDown() override
    {
        log_finish();
        unlink(journal_path);
        unlink("/dev/log");
    }

    unique_fd journal;
    unique_fd system_log;
    journal_sender sender;
    const std::string identifier = "SYSLOG_IDENTIFIER="s + program_invocation_short_name + "\n";
};

struct entry_case {
    const char* name;
    std::string value;
    std::string bytes;  // what the field adds to the entry
};

void PrintTo(const entry_case& c, std::ostream* out)
{
    *out << c.name;
}

class journal_field : public journal_test, public ::testing::WithParamInterface<entry_case> {};

// libsystemd adds the program's name as SYSLOG_IDENTIFIER where it is not given.
TEST_P(journal_field, bytes)
{
    std::string field = "QUILLWARD_PATH=" + GetParam().value;
    iovec entry = {field.data(), field.size()};
    ASSERT_TRUE(journal_present(sender));
    ASSERT_TRUE(send_journal_entry(sender, &entry, 1, journal_field_size(field)));
    EXPECT_EQ(next_datagram(journal.get()), GetParam().bytes + identifier);
}

INSTANTIATE_TEST_SUITE_P(
    forms, journal_field,
    ::testing::Values(
        entry_case{"plain", "/data/x", "QUILLWARD_PATH=/data/x\n"},
        entry_case{"empty", "", "QUILLWARD_PATH=\n"},
        entry_case{"equals_sign_and_escapes_kept", "/d/a=b\\x0A", "QUILLWARD_PATH=/d/a=b\\x0A\n"},
        entry_case{"newline_in_binary_form", "a\nb",
                   "QUILLWARD_PATH\n\x03\0\0\0\0\0\0\0a\nb\n"s},
        entry_case{"zero_byte_counted", "a\n\0"s, "QUILLWARD_PATH\n\x03\0\0\0\0\0\0\0a\n\0\n"s}),
    case_name());

TEST_F(journal_test, fields_follow_each_other)
{
    std::string message = "MESSAGE=sh: 'x' modified", priority = "PRIORITY=2";
    iovec entry[] = {{message.data(), message.size()}, {priority.data(), priority.size()}};
    ASSERT_TRUE(send_journal_entry(sender, entry, 2, journal_field_size(message) + journal_field_size(priority)));
    EXPECT_EQ(next_datagram(journal.get()), "MESSAGE=sh: 'x' modified\nPRIORITY=2\n" + identifier);
}

TEST_F(journal_test, one_too_large_is_never_sent)
{
    std::string message = "MESSAGE=" + std::string(journal_entry_capacity, 'x');
    iovec entry = {message.data(), message.size()};
    EXPECT_FALSE(send_journal_entry(sender, &entry, 1, journal_field_size(message)));
    EXPECT_EQ(next_datagram(journal.get(), 100), "");
}

// The daemon's way: the line made of its parts, names escaped; the fields
// escaped, those without a value left out.
TEST_F(journal_test, report_with_fields_is_one_entry)
{
    const log_field fields[] = {{"PATH", "/d/a\nb\\"}, {"EXE", nullptr}, {"CMDLINE", "sh -c \x1b[2J"}};
    log_report_fields(LOG_CRIT, {"sh: '", log_name("/d/a\nb\\"), "' modified\n"},
                      "0123456789abcdef0123456789abcdef", fields, 3);
    EXPECT_EQ(next_datagram(journal.get()),
              "MESSAGE=sh: '/d/a\\x0Ab\\x5C' modified\nPRIORITY=2\nSYSLOG_FACILITY=1\n" + identifier +
                  "MESSAGE_ID=0123456789abcdef0123456789abcdef\nQUILLWARD_PATH=/d/a\\x0Ab\\x5C\n"
                  "QUILLWARD_CMDLINE=sh -c \\x1B[2J\n");
    EXPECT_EQ(next_datagram(system_log.get(), 100), "") << "the journal took it";
}

// Where the journal's socket is missing (libsystemd would drop the entry
// silently), or nobody reads it, the system log gets the line.
TEST_F(journal_test, without_a_journal_the_system_log_has_it)
{
    const log_field fields[] = {{"PATH", "/d/a"}};
    for (bool socket_left : {false, true}) {
        SCOPED_TRACE(socket_left ? "socket with no reader" : "no socket");
        log_finish();
        journal.reset();
        if (!socket_left)
            unlink(journal_path);
        log_report_fields(LOG_CRIT, "sh: '/d/a' modified\n", "0123456789abcdef0123456789abcdef",
                          fields, 1);
        std::string datagram = next_datagram(system_log.get());
        EXPECT_NE(datagram.find(": sh: '/d/a' modified\n"), std::string::npos) << datagram;
    }
}

// An entry of journal_entry_capacity bytes goes to the journal; one byte more,
// and the system log gets the line.
TEST_F(journal_test, entry_bounded_at_its_capacity)
{
    std::string longest(log_line::capacity - 1, 'p');  // a field's longest value
    const std::string id = "0123456789abcdef0123456789abcdef";
    std::size_t fixed = (8 + 1 + 1) + (10 + 1) + (17 + 1) + identifier.size() + (11 + id.size() + 1) +
                        (15 + longest.size() + 1) + (14 + longest.size() + 1) + (14 + 1);
    for (std::size_t over : {0, 1}) {
        SCOPED_TRACE(over);
        std::string rest(journal_entry_capacity - fixed + over, 'c');
        const log_field fields[] = {{"PATH", longest.c_str()}, {"EXE", longest.c_str()}, {"CWD", rest.c_str()}};
        log_report_fields(LOG_CRIT, "m", id.c_str(), fields, 3);
        std::string entry = next_datagram(journal.get(), over ? 100 : 1000);
        std::string logged = next_datagram(system_log.get(), over ? 1000 : 100);
        if (over == 0) {
            EXPECT_EQ(entry.size(), journal_entry_capacity);
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_EQ(entry, "");
            ASSERT_GE(logged.size(), 3u);
            EXPECT_EQ(logged.substr(logged.size() - 3), ": m");
        }
    }
}

}  // namespace
