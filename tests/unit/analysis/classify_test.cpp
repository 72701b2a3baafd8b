// What is dropped before a complaint: temporary-looking names, ignored
// processes, ignored file names; and where the rest goes.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "analysis/classify.h"
#include "analysis/creation_checks.h"
#include "common/unique_fd.h"
#include "daemon/daemon_state.h"
#include "daemon/settings.h"
#include "unit_fixture.h"

namespace {

struct drop_case {
    const char* name;
    std::string path;
    bool dropped;
    const char* ignore_file = nullptr;  // the one ignore-file entry, if any
};

void PrintTo(const drop_case& c, std::ostream* out)
{
    *out << c.name;
}

class classify_path : public analysis_test, public ::testing::WithParamInterface<drop_case> {
protected:
    void SetUp() override
    {
        analysis_test::SetUp();
        settings.debug = 1;
    }
};

TEST_P(classify_path, dropped_or_reported)
{
    const drop_case& c = GetParam();
    if (c.ignore_file != nullptr) {
        settings.ignore_files[0] = c.ignore_file;
        settings.ignore_file_count = 1;
    }
    classify_write("writer", c.path.c_str(), false);
    if (c.dropped) {
        EXPECT_TRUE(captured.reports.empty());
        EXPECT_EQ(captured.debug_lines, std::vector<std::string>{"ignoring temp file " + c.path + "\n"});
    } else {
        EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("writer", c.path, false)});
        EXPECT_TRUE(captured.debug_lines.empty());
    }
}

const drop_case path_cases[] = {
    {"extension_tmp", "/data/a.tmp", true},
    {"extension_temp", "/data/a.temp", true},
    {"dot_tmp_inside", "/data/a.tmp.1", true},
    {"underscore_tmp_with_a_dot_elsewhere", "/data/b.c/x_tmp", true},
    {"underscore_tmp_without_any_dot", "/data/x_tmp", false},
    {"upper_case_tmp", "/data/a.TMP", false},
    {"temp_is_exact", "/data/a.temps", false},
    {"long_extension_with_capital", "/data/settings.json.Ab12Cd", true},
    {"long_extension_all_lower", "/data/settings.abcdef", false},
    {"four_byte_extension_with_capital", "/data/a.ABCD", false},
    {"extension_spanning_a_slash", "/etc/conf.d/Main", true},
    {"utf8_extension_of_five_bytes", "/data/f.\xc3\xa9\xc3\xa8" "A", true},
    {"utf8_extension_without_capital", "/data/f.\xc3\xa9\xc3\xa8\xc3\xa0", false},
    {"capital_only_in_last_byte", "/data/f.abcdE", true},
    {"plain", "/data/new.txt", false},
    {"ignored_file_in_directory", "/d/x", true, "x"},
    {"ignored_file_below_same_named_directory", "/x/d/x", true, "x"},
    {"ignored_file_bare", "x", true, "x"},
    {"ignored_file_is_whole_component", "/d/ax", false, "x"},
    {"ignored_file_not_a_prefix", "/d/x.y", false, "x"},
    {"ignored_file_name_as_directory", "/x/d/y", false, "x"},
    {"ignored_file_not_a_suffix_of_component", "/d/xx", false, "x"},
};

INSTANTIATE_TEST_SUITE_P(paths, classify_path, ::testing::ValuesIn(path_cases), case_name());

TEST_F(analysis_test, drop_line_only_in_debug_mode)
{
    classify_write("writer", "/data/a.tmp", true);
    EXPECT_TRUE(captured.reports.empty());
    EXPECT_TRUE(captured.debug_lines.empty());
}

TEST_F(analysis_test, drop_line_escapes_the_path)
{
    settings.debug = 1;
    classify_write("writer", "/data/a\nb.tmp", true);
    EXPECT_EQ(captured.debug_lines, std::vector<std::string>{"ignoring temp file /data/a\\x0Ab.tmp\n"});
}

TEST_F(analysis_test, empty_ignore_file_entry_matches_nothing)
{
    static const char* const entries[] = {""};
    settings.ignore_files[0] = entries[0];
    settings.ignore_file_count = 1;
    classify_write("writer", "/d/", false);
    classify_write("writer", "", false);
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{complaint("writer", "/d/", false), complaint("writer", "", false)}));
}

TEST_F(analysis_test, any_ignore_file_entry_matches)
{
    static const char* const entries[] = {"a", "b.conf", "c"};
    for (int i = 0; i < 3; ++i)
        settings.ignore_files[i] = entries[i];
    settings.ignore_file_count = 3;
    settings.debug = 1;
    for (const char* path : {"/d/a", "/d/b.conf", "/d/c", "/d/d"})
        classify_write("writer", path, false);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("writer", "/d/d", false)});
    EXPECT_EQ(captured.debug_lines.size(), 3u);
}

TEST_F(analysis_test, ignored_process_matched_exactly)
{
    static const char* const comms[] = {"vim", "git"};
    settings.ignore_comms[0] = comms[0];
    settings.ignore_comms[1] = comms[1];
    settings.ignore_comm_count = 2;
    settings.debug = 1;
    classify_write("vim", "/data/1", false);
    classify_write("git", "/data/2", true);
    classify_write("vi", "/data/3", false);
    classify_write("vim2", "/data/4", false);
    classify_write("Vim", "/data/5", false);
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{complaint("vi", "/data/3", false), complaint("vim2", "/data/4", false),
                                        complaint("Vim", "/data/5", false)}));
    EXPECT_EQ(captured.debug_lines, (std::vector<std::string>{"ignoring temp file /data/1\n",
                                                              "ignoring temp file /data/2\n"}));
}

TEST_F(analysis_test, created_without_delay_complains_at_once)
{
    classify_write("sh", "/data/new", true);
    ASSERT_EQ(captured.reports.size(), 1u);
    EXPECT_EQ(captured.reports[0].priority, LOG_CRIT);
    EXPECT_EQ(captured.reports[0].text, complaint("sh", "/data/new", true));
    EXPECT_TRUE(tail_queue_empty(pending_checks));
}

TEST_F(analysis_test, modified_complains_at_once_whatever_the_delay)
{
    unique_fd epoll(epoll_create1(EPOLL_CLOEXEC));
    ASSERT_TRUE(epoll.valid());
    epoll_descriptor = epoll.get();
    for (int delay : {0, 1, 5, -1}) {
        settings.create_delay = delay;
        std::string path = "/data/m" + std::to_string(delay);
        classify_write("sh", path.c_str(), false);
    }
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{complaint("sh", "/data/m0", false), complaint("sh", "/data/m1", false),
                                        complaint("sh", "/data/m5", false), complaint("sh", "/data/m-1", false)}));
    EXPECT_TRUE(tail_queue_empty(pending_checks));
    epoll_descriptor = -1;
}

TEST_F(analysis_test, created_with_delay_waits_for_the_check)
{
    unique_fd epoll(epoll_create1(EPOLL_CLOEXEC));
    ASSERT_TRUE(epoll.valid());
    epoll_descriptor = epoll.get();
    settings.create_delay = 5;
    classify_write("sh", "/data/new", true);
    EXPECT_TRUE(captured.reports.empty());
    ASSERT_FALSE(tail_queue_empty(pending_checks));
    EXPECT_STREQ(pending_checks.first->path, "/data/new");
    EXPECT_STREQ(pending_checks.first->comm, "sh");
    release_pending_checks();
    epoll_descriptor = -1;
}

TEST_F(analysis_test, temporary_name_dropped_before_delay)
{
    unique_fd epoll(epoll_create1(EPOLL_CLOEXEC));
    epoll_descriptor = epoll.get();
    settings.create_delay = 5;
    classify_write("sh", "/data/new.tmp", true);
    EXPECT_TRUE(tail_queue_empty(pending_checks));
    epoll_descriptor = -1;
}

}  // namespace
