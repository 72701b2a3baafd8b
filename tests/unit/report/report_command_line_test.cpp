// The report's own command line: the forms it accepts, what each fills, and
// its rejections (getopt's diagnostics silenced here; the real executable's
// are checked in tests/frame/command_line_test.cpp).
#include <getopt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "report/report_command_line.h"

namespace {

// A mutable argv with argv[0] = "quillward", as the daemon hands it on.
struct arguments {
    // The strings are all in place before their addresses are taken: inserting at the front moves
    // the others, and growing the storage afterwards would leave the pointers dangling. A copy of
    // this object would still point into the strings of the one it was copied from.
    explicit arguments(std::vector<std::string> words) : storage(std::move(words))
    {
        storage.insert(storage.begin(), "quillward");
        for (std::string& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    // Leaves out the closing null: {"--report"} makes three pointers, so this returns 2 and
    // argv()[2] is null.
    int argc() const { return static_cast<int>(pointers.size()) - 1; }
    char** argv() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// Silences getopt through its global opterr and puts the old value back, so other tests in the
// process find it unchanged.
report_parse parse(arguments& args, report_request& into)
{
    int saved = opterr;
    opterr = 0;
    report_parse parsed = parse_report_arguments(args.argc(), args.argv(), 1798192800, into);
    opterr = saved;
    return parsed;
}

TEST(ReportCommandLine, AcceptedForms)
{
    {
        arguments args({"--report"});
        report_request r;
        ASSERT_EQ(parse(args, r).rejection, nullptr);
        EXPECT_FALSE(r.json || r.by_device || r.since_given || r.help);
        EXPECT_EQ(r.sources.directory_count + r.sources.pattern_count, 0);
    }
    {
        // The program run by its own name needs no --report; prefixes, any order.
        arguments args({"--js", "--by", "--since=@60", "--dir", "/a", "--file=/b/*.journal",
                        "--directory=/c", "--fi", "/d", "--daemon-user=998", "--daemon-user", "root"});
        // "@60" is 60 seconds after the epoch, so 60 * 1,000,000 = 60000000 microseconds.
        // Directories and patterns are counted apart, each list in command-line order whichever
        // spelling was used. A daemon user may be a number (998) or a name (root, uid 0).
        report_request r;
        ASSERT_EQ(parse(args, r).rejection, nullptr);
        EXPECT_TRUE(r.json);
        EXPECT_TRUE(r.by_device);
        EXPECT_TRUE(r.since_given);
        EXPECT_EQ(r.since_usec, 60000000);
        ASSERT_EQ(r.sources.directory_count, 2);
        EXPECT_STREQ(r.sources.directories[0], "/a");
        EXPECT_STREQ(r.sources.directories[1], "/c");
        ASSERT_EQ(r.sources.pattern_count, 2);
        EXPECT_STREQ(r.sources.patterns[0], "/b/*.journal");
        EXPECT_STREQ(r.sources.patterns[1], "/d");
        ASSERT_EQ(r.users.count, 2);
        EXPECT_EQ(r.users.uids[0], 998u);
        EXPECT_EQ(r.users.uids[1], 0u);
    }
    {
        // The unknown option after --help does not turn the request into a rejection.
        arguments args({"--report", "--help", "--bogus"});
        report_request r;
        ASSERT_EQ(parse(args, r).rejection, nullptr);
        EXPECT_TRUE(r.help);
    }
}

// The since member has a default, so only the cases about a bad time need to name a reading.
struct rejection_case {
    const char* name;
    std::vector<std::string> args;
    const char* rejection;
    since_reading since = since_reading::read;
};

class report_rejections : public ::testing::TestWithParam<rejection_case> {};

TEST_P(report_rejections, Rejected)
{
    const rejection_case& c = GetParam();
    // The zone matters to the skipped time: in Berlin the clocks go from 02:00 straight to 03:00
    // on 2026-03-29, so 02:30 never occurs, while in UTC it would be valid. tzset() makes the C
    // library take up the changed TZ.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    arguments args(c.args);
    report_request r;
    report_parse parsed = parse(args, r);
    ASSERT_NE(parsed.rejection, nullptr);
    EXPECT_STREQ(parsed.rejection, c.rejection);
    EXPECT_EQ(parsed.since, c.since);
    setenv("TZ", "UTC", 1);
    tzset();
}

// Numbers the options from 0, so each is distinct: many("--file=/f", 3) gives /f0, /f1 and /f2.
// Called with a limit plus one, it goes just one past what is accepted.
std::vector<std::string> many(const std::string& option, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(option + std::to_string(i));
    return out;
}

// "--d" is ambiguous because --directory and --daemon-user both begin with it. 4294967296 is 2^32,
// which cut to 32 bits would become 0, root's uid, so it has to be refused and not wrapped.
INSTANTIATE_TEST_SUITE_P(
    report, report_rejections,
    ::testing::Values(
        rejection_case{"operand", {"--report", "/etc"}, "No paths allowed with --report"},
        rejection_case{"watching_option", {"--report", "--debug"}, "Unrecognized arguments"},
        rejection_case{"short_watching_option", {"--report", "-i", "make"}, "Unrecognized arguments"},
        rejection_case{"missing_argument", {"--report", "--since"}, "Unrecognized arguments"},
        rejection_case{"ambiguous_prefix", {"--report", "--d", "x"}, "Unrecognized arguments"},
        rejection_case{"since_in_words", {"--since=yesterday"}, "Invalid since value",
                       since_reading::not_a_time},
        rejection_case{"since_skipped_by_the_clock", {"--since=2026-03-29 02:30"}, "Invalid since value",
                       since_reading::no_such_local_time},
        rejection_case{"too_many_directories", many("--directory=/d", JOURNAL_SOURCES_MAX + 1),
                       "Too many directories"},
        rejection_case{"too_many_files", many("--file=/f", JOURNAL_SOURCES_MAX + 1), "Too many files"},
        rejection_case{"too_many_daemon_users", many("--daemon-user=", DAEMON_USERS_MAX + 1),
                       "Too many daemon users"},
        rejection_case{"unknown_daemon_user", {"--daemon-user=no-such-user-here"}, "Unknown daemon user"},
        rejection_case{"daemon_user_beyond_32_bits", {"--daemon-user=4294967296"}, "Unknown daemon user"}),
    case_name());

}  // namespace
