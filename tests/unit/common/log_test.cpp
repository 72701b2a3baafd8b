// What the log writes on the standard streams, and where the sink takes over:
// each line in a single write, reports on standard error, debug lines on
// standard output and only when the channel is the standard streams.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/log_line.h"
#include "common/unique_fd.h"
#include "caught_log.h"

namespace {

// Catches what is written on `fd` in a packet-mode pipe, where every write is
// a packet of its own, so that a line made of two writes shows as two.
class stream_catcher {
public:
    explicit stream_catcher(int fd) : fd_(fd)
    {
        std::fflush(nullptr);  // nothing buffered earlier lands in the pipe
        int ends[2];
        if (pipe2(ends, O_DIRECT | O_CLOEXEC) != 0)
            return;
        reader_.reset(ends[0]);
        unique_fd writer(ends[1]);
        if (fcntl(reader_.get(), F_SETFL, O_NONBLOCK) != 0)
            return;
        saved_.reset(dup(fd));
        if (saved_.valid() && dup2(writer.get(), fd) != fd)
            saved_.reset();
    }
    ~stream_catcher() { restore(); }
    stream_catcher(const stream_catcher&) = delete;
    stream_catcher& operator=(const stream_catcher&) = delete;

    bool ok() const { return saved_.valid(); }

    // Puts the stream back; the writes made meanwhile, one string each.
    std::vector<std::string> writes()
    {
        restore();
        std::vector<std::string> packets;
        char packet[PIPE_BUF];
        ssize_t n;
        while ((n = read(reader_.get(), packet, sizeof packet)) > 0)
            packets.emplace_back(packet, static_cast<std::size_t>(n));
        return packets;
    }

private:
    void restore()
    {
        if (saved_.valid()) {
            dup2(saved_.get(), fd_);
            saved_.reset();
        }
    }

    int fd_;
    unique_fd reader_;
    unique_fd saved_;
};

using lines = std::vector<std::string>;

quillward_test::caught_log sunk;

lines sunk_texts()
{
    lines texts;
    for (const quillward_test::caught_report& report : sunk.reports)
        texts.push_back(report.text);
    return texts;
}

std::vector<int> sunk_priorities()
{
    std::vector<int> priorities;
    for (const quillward_test::caught_report& report : sunk.reports)
        priorities.push_back(report.priority);
    return priorities;
}

// The daemon's name as the program's, and the log back on its start-up
// channel without a sink afterwards.
class log_test : public ::testing::Test {
protected:
    char* program_name = program_invocation_short_name;
    char daemon_name[10] = "quillward";

    void SetUp() override
    {
        program_invocation_short_name = daemon_name;
        sunk.clear();
    }

    void TearDown() override
    {
        log_capture(nullptr);
        log_init(log_channel::system_log);
        program_invocation_short_name = program_name;
    }
};

TEST_F(log_test, report_is_one_write_on_standard_error)
{
    log_init(log_channel::standard_streams);
    stream_catcher out(STDOUT_FILENO);
    stream_catcher error(STDERR_FILENO);
    ASSERT_TRUE(out.ok() && error.ok());
    log_report(LOG_CRIT, "cp: '/data/x' created without using temporary file");
    log_report(LOG_NOTICE, "second");
    lines written = error.writes();
    EXPECT_EQ(written, (lines{"quillward: cp: '/data/x' created without using temporary file\n",
                              "quillward: second\n"}));
    EXPECT_TRUE(out.writes().empty());
}

// In debug mode a report with fields is its line on standard error, then one
// line with the fields on standard output: escaped, those without a value
// left out.
TEST_F(log_test, fields_follow_the_report_on_standard_output)
{
    log_init(log_channel::standard_streams);
    stream_catcher out(STDOUT_FILENO);
    stream_catcher error(STDERR_FILENO);
    ASSERT_TRUE(out.ok() && error.ok());
    const log_field fields[] = {{"PATH", "/d/a\nb\\"}, {"OPERATION", "modified"},
                                {"EXE", nullptr}, {"CMDLINE", "sh -c \x1b[2J"}};
    log_report_fields(LOG_CRIT, "sh: '/d/a\\x0Ab\\x5C' modified\n", "0123456789abcdef0123456789abcdef",
                      fields, 4);
    EXPECT_EQ(error.writes(), lines{"quillward: sh: '/d/a\\x0Ab\\x5C' modified\n"});
    EXPECT_EQ(out.writes(),
              lines{"fields: PATH=/d/a\\x0Ab\\x5C OPERATION=modified CMDLINE=sh -c \\x1B[2J\n"});
}

TEST_F(log_test, trailing_newline_of_a_report_not_doubled)
{
    log_init(log_channel::standard_streams);
    stream_catcher error(STDERR_FILENO);
    ASSERT_TRUE(error.ok());
    log_report(LOG_CRIT, "sh: '/data/a' modified\n");
    log_report(LOG_CRIT, "\n");
    lines written = error.writes();
    EXPECT_EQ(written, (lines{"quillward: sh: '/data/a' modified\n", "quillward: \n"}));
}

TEST_F(log_test, debug_lines_only_on_the_standard_streams)
{
    log_init(log_channel::system_log);
    EXPECT_FALSE(log_debug_enabled());
    stream_catcher quiet(STDOUT_FILENO);
    ASSERT_TRUE(quiet.ok());
    log_debug("dropped\n");
    EXPECT_TRUE(quiet.writes().empty());

    log_init(log_channel::standard_streams);
    EXPECT_TRUE(log_debug_enabled());
    stream_catcher out(STDOUT_FILENO);
    stream_catcher error(STDERR_FILENO);
    ASSERT_TRUE(out.ok() && error.ok());
    log_debug("ignoring temp file /data/a.tmp\n");
    log_debug("no newline");
    lines written = out.writes();
    EXPECT_EQ(written, (lines{"ignoring temp file /data/a.tmp\n", "no newline\n"}));
    EXPECT_TRUE(error.writes().empty());

    // The sink takes debug lines on the same terms.
    quillward_test::catch_log(&sunk);
    log_debug("caught\n");
    log_init(log_channel::system_log);
    log_debug("dropped too\n");
    EXPECT_EQ(sunk.debug_lines, lines{"caught\n"});
}

TEST_F(log_test, sink_takes_reports_on_either_channel_until_taken_away)
{
    stream_catcher error(STDERR_FILENO);
    ASSERT_TRUE(error.ok());
    quillward_test::catch_log(&sunk);
    log_init(log_channel::system_log);
    log_report(LOG_CRIT, "one\n");
    log_init(log_channel::standard_streams);
    log_report(LOG_WARNING, "two");
    log_capture(nullptr);
    log_report(LOG_CRIT, "three");
    lines written = error.writes();
    EXPECT_EQ(sunk_texts(), (lines{"one\n", "two"}));  // as given, newline included
    EXPECT_EQ(sunk_priorities(), (std::vector<int>{LOG_CRIT, LOG_WARNING}));
    EXPECT_EQ(written, lines{"quillward: three\n"});
}

TEST_F(log_test, failures_and_warnings_bypass_the_sink)
{
    quillward_test::catch_log(&sunk);
    stream_catcher error(STDERR_FILENO);
    ASSERT_TRUE(error.ok());
    log_init(log_channel::system_log);
    log_warning("epoll_pwait", EINTR);  // on standard error whatever the channel
    log_init(log_channel::standard_streams);
    log_failure("audit_get_reply", ENOBUFS);
    log_failure("architecture mips is not supported", 0);  // no reason: the line alone
    lines written = error.writes();
    EXPECT_EQ(written, (lines{std::string("quillward: epoll_pwait: ") + std::strerror(EINTR) + "\n",
                              std::string("quillward: audit_get_reply: ") + std::strerror(ENOBUFS) + "\n",
                              "quillward: architecture mips is not supported\n"}));
    EXPECT_TRUE(sunk.reports.empty());
}

// A line handed over in parts is made in the log's buffer: cut at the line's
// capacity, parts past the builder's room dropped.
TEST_F(log_test, line_of_parts_bounded)
{
    quillward_test::catch_log(&sunk);
    std::string name(log_line::capacity, '\n');  // four bytes each, escaped
    log_report(LOG_CRIT, {"x", log_name(name), "tail"});
    log_parts many;
    for (int i = 0; i < log_parts::room + 4; ++i)
        parts_add(many, i % 2 == 0 ? "a" : "b");
    log_report(LOG_CRIT, many);
    lines texts = sunk_texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].size(), log_line::capacity - 1);
    EXPECT_EQ(texts[0].substr(0, 9), "x\\x0A\\x0A");
    EXPECT_EQ(texts[0].find("tail"), std::string::npos);
    EXPECT_EQ(texts[1], "abababababababab");  // the first 16 parts
}

}  // namespace
