// The complaint line and the memory of the ten paths reported last.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "analysis/complaints.h"
#include "analysis_fixture.h"

namespace {

class complaints : public analysis_test {
protected:
    recent_path_list& recent = analysis.recent;

    void complain(const char* comm, const char* path, bool created)
    {
        ::complain(recent, comm, path, created, path_form::verified);
    }

    // The remembered paths, oldest first.
    std::vector<std::string> remembered() const
    {
        std::vector<std::string> paths;
        for (recent_path* entry = TAILQ_FIRST(&recent.entries); entry != nullptr; entry = TAILQ_NEXT(entry, link))
            paths.emplace_back(entry->path);
        return paths;
    }
};

std::string numbered(int i)
{
    return "/data/p" + std::to_string(i);
}

TEST_F(complaints, exact_lines_at_crit)
{
    complain("cp", "/data/new.txt", true);
    complain("sh", "/data/log", false);
    ASSERT_EQ(captured.reports.size(), 2u);
    EXPECT_EQ(captured.reports[0].priority, LOG_CRIT);
    EXPECT_EQ(captured.reports[0].text,
              "cp: '/data/new.txt' created without using temporary file (will not complain about "
              "this file again, for a while)\n");
    EXPECT_EQ(captured.reports[1].priority, LOG_CRIT);
    EXPECT_EQ(captured.reports[1].text,
              "sh: '/data/log' modified without using temporary file (will not complain about "
              "this file again, for a while)\n");
}

// A name no path could be verified for keeps the line's fixed wording and
// says so after it, with the working directory beside a relative name; the
// journal has the same in fields of its own.
TEST_F(complaints, unverified_names_marked_after_the_fixed_wording)
{
    writer who("qw-writer");
    who.cwd = "/w\nd";
    ::complain(recent, who, "conf", true, path_form::as_recorded);
    ::complain(recent, who, "/d/../x", false, path_form::as_recorded);
    ASSERT_EQ(captured.reports.size(), 2u);
    EXPECT_EQ(captured.reports[0].text,
              "qw-writer: 'conf' created without using temporary file (will not complain about "
              "this file again, for a while) (name not verified; working directory '/w\\x0Ad')\n");
    EXPECT_EQ(captured.reports[1].text,
              "qw-writer: '/d/../x' modified without using temporary file (will not complain "
              "about this file again, for a while) (name not verified)\n");
    ASSERT_EQ(captured.fields.size(), 2u);
    EXPECT_EQ(captured.fields[0].values.at("PATH"), "conf");
    EXPECT_EQ(captured.fields[0].values.at("PATH_VERIFIED"), "no");
    EXPECT_EQ(captured.fields[0].values.at("CWD"), "/w\nd");
    EXPECT_EQ(captured.fields[1].values.at("PATH_VERIFIED"), "no");
    EXPECT_EQ(captured.fields[1].values.count("CWD"), 0u);
    complain("cp", "/data/new.txt", true);
    ASSERT_EQ(captured.fields.size(), 3u);
    EXPECT_EQ(captured.fields[2].values.count("PATH_VERIFIED"), 0u);
    EXPECT_EQ(captured.fields[2].values.count("CWD"), 0u);
}

// How each byte is escaped is the log line's own (the common layer's tests);
// here, that both names are escaped in the line while the raw path is what
// is remembered.
TEST_F(complaints, names_escaped_raw_path_remembered)
{
    complain("a\tb", "/d/a\nb\\", false);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("a\\x09b", "/d/a\\x0Ab\\x5C", false)});
    EXPECT_EQ(remembered(), std::vector<std::string>{"/d/a\nb\\"});
    complain("sh", "/d/a\nb\\", false);
    EXPECT_EQ(captured.reports.size(), 1u);
}

TEST_F(complaints, memory_compares_the_raw_path)
{
    // Both are written the same way but for the escape of the backslash; the
    // raw bytes differ, so both are reported, and each is remembered apart.
    complain("sh", "/d/a\nb", false);
    complain("sh", "/d/a\\x0Ab", false);
    complain("sh", "/d/a\nb", false);
    complain("sh", "/d/a\\x0Ab", false);
    EXPECT_EQ(report_texts(), (std::vector<std::string>{complaint("sh", "/d/a\\x0Ab", false),
                                                        complaint("sh", "/d/a\\x5Cx0Ab", false)}));
}

// The writers here have no executable (not reported): one key for all.
TEST_F(complaints, repeat_suppressed_keyed_by_path_and_executable)
{
    complain("sh", "/data/a", false);
    complain("sh", "/data/a", false);
    complain("vim", "/data/a", false);  // another process
    complain("sh", "/data/a", true);    // a creation after a modification
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "/data/a", false)});
}

TEST_F(complaints, another_executable_writing_a_remembered_path_is_named)
{
    writer dash{"sh"};
    dash.exe = "/usr/bin/dash";
    writer cp{"cp"};
    cp.exe = "/usr/bin/cp";
    writer without{"sh"};  // its executable not reported
    ::complain(recent, dash, "/data/a", true, path_form::verified);
    ::complain(recent, cp, "/data/a", false, path_form::verified);
    ::complain(recent, dash, "/data/a", false, path_form::verified);  // each remembered apart
    ::complain(recent, cp, "/data/a", false, path_form::verified);
    ::complain(recent, without, "/data/a", false, path_form::verified);
    ::complain(recent, without, "/data/a", false, path_form::verified);
    EXPECT_EQ(report_texts(), (std::vector<std::string>{complaint("sh", "/data/a", true),
                                                        complaint("cp", "/data/a", false),
                                                        complaint("sh", "/data/a", false)}));
    EXPECT_EQ(remembered(), (std::vector<std::string>{"/data/a", "/data/a", "/data/a"}));
    ASSERT_EQ(captured.fields.size(), 3u);
    EXPECT_EQ(captured.fields[1].values.at("EXE"), "/usr/bin/cp");
    EXPECT_EQ(captured.fields[2].values.count("EXE"), 0u);
}

TEST_F(complaints, reported_again_after_ten_others)
{
    complain("sh", "/data/a", false);
    for (int i = 0; i < 9; ++i)
        complain("sh", numbered(i).c_str(), false);
    complain("sh", "/data/a", false);  // nine others: still remembered, and refreshed
    EXPECT_EQ(captured.reports.size(), 10u);
    for (int i = 9; i < 19; ++i)
        complain("sh", numbered(i).c_str(), false);
    captured.reports.clear();
    complain("sh", "/data/a", false);  // ten others since the refresh
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "/data/a", false)});
}

TEST_F(complaints, eleven_path_cycle_always_reported)
{
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 11; ++i)
            complain("sh", numbered(i).c_str(), false);
    EXPECT_EQ(captured.reports.size(), 44u);
}

TEST_F(complaints, ten_path_cycle_reported_once)
{
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 10; ++i)
            complain("sh", numbered(i).c_str(), false);
    EXPECT_EQ(captured.reports.size(), 10u);
}

TEST_F(complaints, refreshed_entry_evicted_last)
{
    for (int i = 0; i < 10; ++i)
        complain("sh", numbered(i).c_str(), false);
    complain("sh", numbered(0).c_str(), false);  // refresh: now the most recent
    std::vector<std::string> order;
    for (int i = 1; i < 10; ++i)
        order.push_back(numbered(i));
    order.push_back(numbered(0));
    EXPECT_EQ(remembered(), order);

    complain("sh", "/data/new1", false);  // evicts p1, the oldest
    captured.reports.clear();
    complain("sh", numbered(0).c_str(), false);
    EXPECT_TRUE(captured.reports.empty()) << "the refreshed path was evicted first";
    complain("sh", numbered(1).c_str(), false);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", numbered(1), false)});
}

TEST_F(complaints, never_more_than_ten_entries)
{
    for (int i = 0; i < 25; ++i) {
        complain("sh", numbered(i).c_str(), false);
        EXPECT_LE(recent.count, RECENT_PATHS_MAX);
        EXPECT_EQ(remembered().size(), static_cast<std::size_t>(recent.count));
    }
    std::vector<std::string> last_ten;
    for (int i = 15; i < 25; ++i)
        last_ten.push_back(numbered(i));
    EXPECT_EQ(remembered(), last_ten);
    EXPECT_EQ(recent.count, 10);
}

TEST_F(complaints, released_memory_forgets)
{
    complain("sh", "/data/a", false);
    release_recent_paths(recent);
    EXPECT_EQ(recent.count, 0);
    EXPECT_TRUE(TAILQ_EMPTY(&recent.entries));
    complain("sh", "/data/a", false);
    EXPECT_EQ(captured.reports.size(), 2u);
}

}  // namespace
