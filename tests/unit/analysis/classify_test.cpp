// Where a write goes once built: dropped with the debug line of its reason
// (the verdict's table is verdict_test.cpp), judged later or reported.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "analysis/classify.h"
#include "analysis/delayed_judgements.h"
#include "analysis_fixture.h"
#include "case_name.h"

namespace {

// The two writes most tests share. `modified` is of the truncated kind; the opened kind is tried
// only in each_kind_waits_for_its_own_delay.
const write_event created{write_kind::created, -1, {}};
const write_event modified{write_kind::truncated, -1, {}};

using classify = analysis_test;

TEST_F(classify, drop_line_only_on_the_standard_streams)
{
    // The fixture starts on the system-log channel, so this drop leaves no trace at all: neither a
    // report nor a debug line.
    classify_write(analysis, "writer", "/data/a.tmp", created);
    EXPECT_TRUE(captured.reports.empty());
    EXPECT_TRUE(captured.debug_lines.empty());
}

// The newline in the path comes out as the four characters \x0A, so a file name cannot split the
// debug line in two.
TEST_F(classify, drop_line_escapes_the_path)
{
    debug_lines_on();
    classify_write(analysis, "writer", "/data/a\nb.tmp", created);
    EXPECT_EQ(captured.debug_lines, std::vector<std::string>{"ignoring temp file /data/a\\x0Ab.tmp\n"});
}

TEST_F(classify, empty_ignore_file_entry_matches_nothing)
{
    // Both paths below have an empty last component, which a plain comparison would find equal to
    // the empty entry. Both must still be reported.
    restart(ignoring_files({""}));
    classify_write(analysis, "writer", "/d/", modified);
    classify_write(analysis, "writer", "", modified);
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{complaint("writer", "/d/", false), complaint("writer", "", false)}));
}

TEST_F(classify, any_ignore_file_entry_matches)
{
    restart(ignoring_files({"a", "b.conf", "c"}));
    debug_lines_on();
    // One path for each position in the list (first, middle, last), then one that matches none, so
    // a search that stops early or looks at one entry only would fail.
    for (const char* path : {"/d/a", "/d/b.conf", "/d/c", "/d/d"})
        classify_write(analysis, "writer", path, modified);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("writer", "/d/d", false)});
    EXPECT_EQ(captured.debug_lines,
              (std::vector<std::string>{"ignoring a write to an ignored file name: /d/a\n",
                                        "ignoring a write to an ignored file name: /d/b.conf\n",
                                        "ignoring a write to an ignored file name: /d/c\n"}));
}

TEST_F(classify, ignored_process_matched_exactly)
{
    restart(ignoring_comms({"vim", "git"}));
    debug_lines_on();
    // The first two are dropped whatever the kind of write. The other three are near misses: "vi"
    // is the start of an ignored name, "vim2" has one as its start, and "Vim" differs by case
    // alone.
    classify_write(analysis, "vim", "/data/1", modified);
    classify_write(analysis, "git", "/data/2", created);
    classify_write(analysis, "vi", "/data/3", modified);
    classify_write(analysis, "vim2", "/data/4", modified);
    classify_write(analysis, "Vim", "/data/5", modified);
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{complaint("vi", "/data/3", false), complaint("vim2", "/data/4", false),
                                        complaint("Vim", "/data/5", false)}));
    EXPECT_EQ(captured.debug_lines,
              (std::vector<std::string>{"ignoring a write by an ignored process: /data/1\n",
                                        "ignoring a write by an ignored process: /data/2\n"}));
}

TEST_F(classify, the_analysis_reads_its_own_filter)
{
    // Two analyses side by side, each passing over what its own filter names.
    write_filter other_filter = ignoring_comms({"sh"});
    write_analysis other;
    // Shares the scheduler and the caught log with the fixture's analysis, so the filter is what
    // tells the two apart. The same two names go to both: each analysis drops one and reports the
    // other.
    analysis_init(other, other_filter, 0, 0, scheduler);
    restart(ignoring_comms({"vim"}));
    classify_write(analysis, "sh", "/data/a", modified);
    classify_write(analysis, "vim", "/data/b", modified);
    classify_write(other, "sh", "/data/c", modified);
    classify_write(other, "vim", "/data/d", modified);
    // TearDown finishes only the fixture's analysis, so this local one has to be finished here,
    // while its filter still exists.
    analysis_finish(other);
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{complaint("sh", "/data/a", false), complaint("vim", "/data/d", false)}));
}

TEST_F(classify, created_without_delay_complains_at_once)
{
    classify_write(analysis, "sh", "/data/new", created);
    ASSERT_EQ(captured.reports.size(), 1u);
    EXPECT_EQ(captured.reports[0].priority, LOG_CRIT);
    EXPECT_EQ(captured.reports[0].text, complaint("sh", "/data/new", true));
    // Nothing may stay queued after the immediate report, or the same creation would be judged a
    // second time.
    EXPECT_TRUE(TAILQ_EMPTY(&analysis.judgements.creations.pending));
}

TEST_F(classify, each_kind_waits_for_its_own_delay)
{
    struct delay_case {
        const char* name;
        write_kind kind;
        int create_delay;
        int modify_delay;
        bool waits_for_creations;
        bool waits_for_modifications;
    };
    // Creations look at the create delay alone, opened and truncated files at the modify delay
    // alone. A delay of 0 or below means no waiting: with -1 for both, the truncated file is
    // reported at once.
    const delay_case cases[] = {
        {"created, create delay", write_kind::created, 5, 0, true, false},
        {"created, modify delay only", write_kind::created, 0, 5, false, false},
        {"opened, create delay only", write_kind::opened, 5, 0, false, false},
        {"opened, modify delay", write_kind::opened, 0, 5, false, true},
        {"truncated, modify delay", write_kind::truncated, 5, 5, false, true},
        {"truncated, negative delays", write_kind::truncated, -1, -1, false, false},
    };
    for (const delay_case& c : cases) {
        restart(write_filter{}, c.create_delay, c.modify_delay);
        // Cleared after the restart, not before: finishing the previous analysis judges what that
        // case left waiting, and a report from it would be counted against this case.
        captured.reports.clear();
        write_event write{c.kind, -1, {}};
        classify_write(analysis, "sh", "/data/f", write);
        EXPECT_EQ(!TAILQ_EMPTY(&analysis.judgements.creations.pending), c.waits_for_creations) << c.name;
        EXPECT_EQ(!TAILQ_EMPTY(&analysis.judgements.modifications.pending), c.waits_for_modifications)
            << c.name;
        // A write is either queued or reported, never both: a waiting case expects no report, the
        // others exactly one, worded as a creation only for the created kind.
        bool waits = c.waits_for_creations || c.waits_for_modifications;
        EXPECT_EQ(report_texts(), waits ? std::vector<std::string>{}
                                        : std::vector<std::string>{complaint(
                                              "sh", "/data/f", c.kind == write_kind::created)})
            << c.name;
    }
}

TEST_F(classify, created_with_delay_waits_for_the_check)
{
    restart(write_filter{}, 5);
    classify_write(analysis, "sh", "/data/new", created);
    EXPECT_TRUE(captured.reports.empty());
    ASSERT_FALSE(TAILQ_EMPTY(&analysis.judgements.creations.pending));
    EXPECT_STREQ(TAILQ_FIRST(&analysis.judgements.creations.pending)->path, "/data/new");
    EXPECT_STREQ(TAILQ_FIRST(&analysis.judgements.creations.pending)->who.comm, "sh");
    // No second entry follows the first, so the one write was queued exactly once.
    EXPECT_EQ(TAILQ_NEXT(TAILQ_FIRST(&analysis.judgements.creations.pending), link), nullptr);
}

// The verdict on the name comes before the delay: a temporary file is dropped at once and takes no
// place in the queue.
TEST_F(classify, temporary_name_dropped_before_delay)
{
    restart(write_filter{}, 5);
    classify_write(analysis, "sh", "/data/new.tmp", created);
    EXPECT_TRUE(TAILQ_EMPTY(&analysis.judgements.creations.pending));
}

TEST_F(classify, ignored_names_dropped_before_delay)
{
    write_filter both = ignoring_comms({"vim"});
    // ignoring_comms fills the process list only, so the file list is set by hand, and its count
    // must be raised with it for the entry to be seen.
    both.ignore_files[0] = "conf";
    both.ignore_file_count = 1;
    restart(both, 5);
    // Each write trips just one of the two lists: the first by its process name, the second by its
    // file name.
    classify_write(analysis, "vim", "/data/new", created);
    classify_write(analysis, "sh", "/data/conf", created);
    EXPECT_TRUE(TAILQ_EMPTY(&analysis.judgements.creations.pending));
    EXPECT_TRUE(captured.reports.empty());
}

}  // namespace
