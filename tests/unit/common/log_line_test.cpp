// The lines the log writes: names from outside escaped so that they can
// neither break a line nor forge an escape, and text past the end cut.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstring>
#include <memory>
#include <string>

#include "case_name.h"
#include "caught_log.h"
#include "common/log.h"
#include "common/log_line.h"

namespace {

// A line in storage of the test's own, of the log's capacity.
struct own_line {
    // Declared before `line`, since members are initialised in order of declaration and `line` is
    // made over this storage.
    std::unique_ptr<char[]> storage = std::make_unique<char[]>(log_line::capacity);
    log_line line = line_in(storage.get(), log_line::capacity);
};

struct escape_case {
    const char* name;
    // Both are std::string and not C strings, so that a case can hold a zero byte.
    std::string raw;
    std::string written;
};

void PrintTo(const escape_case& c, std::ostream* out)
{
    *out << c.name;
}

class escaping : public ::testing::TestWithParam<escape_case> {};

TEST_P(escaping, appended_escaped)
{
    const escape_case& c = GetParam();
    own_line own;
    log_line* line = &own.line;
    line_clear(*line);
    // The brackets show that the escaped text joins what stands before it and leaves room for what
    // follows; for the empty name the line is just "<>".
    line_append(*line, "<");
    line_append_escaped(*line, c.raw);
    line_append(*line, ">");
    EXPECT_EQ(line_text(*line), "<" + c.written + ">");
    // The terminator lies just past the `used` bytes and is not counted in them.
    EXPECT_EQ(line->text[line->used], '\0');
}

// Names handed to the log in parts are escaped the same way, in the line it
// makes of them.
TEST_P(escaping, handed_to_the_log_as_a_name)
{
    const escape_case& c = GetParam();
    quillward_test::caught_log caught;
    quillward_test::catch_log(&caught);
    log_report(LOG_NOTICE, {"before ", log_name(c.raw), " after\n"});
    const char* first = caught.last_report;
    ASSERT_EQ(caught.reports.size(), 1u);
    EXPECT_EQ(caught.reports[0].text, "before " + c.written + " after\n");
    // Measured through the pointer before the next report, which writes over the same buffer. The
    // lengths agree even for the zero byte, as it is written as the four characters \x00 and
    // cannot end the text early.
    EXPECT_EQ(std::strlen(first), caught.reports[0].text.size());
    log_report(LOG_NOTICE, {"again", log_name("")});
    // `caught` is a local of this test, so the log has to let go of it before it is destroyed.
    quillward_test::catch_log(nullptr);
    EXPECT_EQ(caught.last_report, first) << "every line in the log's one buffer, nothing allocated";
}

// The cases stand at the edges of what is escaped: 0x1F is, space is not, "~" (0x7E) is not, 0x7F
// is, and bytes from 0x80 up are kept so that UTF-8 stays readable. A backslash becomes \x5C, so a
// name that spells out \x0A reads differently from one with a real newline.
INSTANTIATE_TEST_SUITE_P(
    bytes, escaping,
    ::testing::Values(escape_case{"newline", "a\nb", "a\\x0Ab"},
                      escape_case{"carriage_return_and_tab", "\r\t", "\\x0D\\x09"},
                      escape_case{"byte_1", "\x01x", "\\x01x"},
                      escape_case{"byte_1f", "\x1f", "\\x1F"},
                      escape_case{"zero_byte", std::string("a\0b", 3), "a\\x00b"},
                      escape_case{"delete", "a\x7f", "a\\x7F"},
                      escape_case{"backslash", "a\\x0Ab", "a\\x5Cx0Ab"},
                      escape_case{"space_and_quote_kept", "a b'c\"", "a b'c\""},
                      escape_case{"utf8_kept", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
                      escape_case{"high_bytes_kept", "\x80\xff", "\x80\xff"},
                      escape_case{"tilde_kept", "~", "~"},
                      escape_case{"empty", "", ""}),
    case_name());

TEST(log_line, cut_at_its_capacity_never_overflowing)
{
    own_line own;
    log_line* line = &own.line;
    line_clear(*line);
    std::string long_name(log_line::capacity, '\n');  // four bytes each, escaped
    line_append(*line, "x");
    line_append_escaped(*line, long_name);
    line_append(*line, "tail");
    // The last byte of the capacity is kept for the terminator.
    EXPECT_EQ(line->used, log_line::capacity - 1);
    EXPECT_EQ(line->text[log_line::capacity - 1], '\0');
    // The "x" and two escapes of four bytes make the nine characters compared.
    EXPECT_EQ(line_text(*line).substr(0, 9), "x\\x0A\\x0A");
    EXPECT_EQ(line_text(*line).find("tail"), std::string::npos);
}

TEST(log_line, cleared_line_starts_again)
{
    own_line own;
    log_line* line = &own.line;
    line_clear(*line);
    line_append(*line, "first");
    line_clear(*line);
    line_append(*line, "2");
    EXPECT_EQ(line_text(*line), "2");
    // Read as a C string, the line would show "2irst" if the shorter text were not terminated
    // anew.
    EXPECT_STREQ(line->text, "2");
}

}  // namespace
