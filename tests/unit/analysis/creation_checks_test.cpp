// Created files judged when their timer fires, with a real scheduler and real
// timers: reported only if the file is still there and not empty.
#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "analysis/creation_checks.h"
#include "analysis_fixture.h"
#include "common/event_scheduler.h"
#include "scratch.h"

namespace {

// Counts the directory entries under /proc/self/fd. The total includes "." and ".." and the
// descriptor that opendir itself holds, so a single value means little; the tests compare two
// calls, and a timer opened between them shows as one more.
int open_descriptors()
{
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds) != nullptr)
            ++count;
        closedir(fds);
    }
    return count;
}

// Whether a registered source is ready within `milliseconds`.
bool source_ready(const event_scheduler& scheduler, int milliseconds)
{
    // An epoll descriptor is itself readable when one of its sources is ready, so polling it waits
    // without taking the event; scheduler_dispatch still finds it afterwards.
    pollfd waited{scheduler.epoll.get(), POLLIN, 0};
    return poll(&waited, 1, milliseconds) == 1;
}

class created_files : public analysis_test {
protected:
    scratch_directory dir;

    void SetUp() override
    {
        analysis_test::SetUp();
        ASSERT_TRUE(dir.ok());
        // The last argument is the delay before a check is judged. The waits of 1500 ms in the
        // tests below are there to outlast it.
        restart(write_filter{}, 1);
    }

    std::string file(const std::string& name) const { return dir / name; }

    void schedule(const char* comm, const std::string& path)
    {
        schedule_creation_check(analysis.checks, comm, path.c_str());
    }

    int pending_count() const
    {
        int count = 0;
        for (pending_check* check = analysis.checks.pending.first; check != nullptr; check = check->link.next)
            ++count;
        return count;
    }

    static void write_file(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    // Waits for `count` timers, the scheduler calling each check's handler as
    // the event loop does; returns how many were handled.
    int finish_fired(int count)
    {
        // One dispatch may handle several timers that are ready together, so progress is counted
        // by what dispatch returns and not by loop rounds.
        int handled = 0;
        while (handled < count) {
            // The five seconds are a ceiling: a timer that fails to fire ends the loop with a
            // failure instead of hanging the test.
            if (!source_ready(scheduler, 5000)) {
                ADD_FAILURE() << "only " << handled << " of " << count << " timers fired";
                break;
            }
            // Taken before the dispatch, so that the list must shrink by exactly n: with 6 pending
            // and 2 handled, 4 must remain.
            int pending_before = pending_count();
            int n = scheduler_dispatch(scheduler, nullptr);
            if (n <= 0) {
                ADD_FAILURE() << "dispatch returned " << n;
                break;
            }
            EXPECT_EQ(pending_count(), pending_before - n) << "each handled timer finishes its check";
            handled += n;
        }
        return handled;
    }
};

struct judged_case {
    const char* name;
    std::function<void(const std::string& path)> before_fire;  // after scheduling
    bool reported;
};

// All six checks are scheduled before any file exists, and the files are made only afterwards, so
// the outcome depends on what is at the path later on. Three of the six are reported.
TEST_F(created_files, judged_by_the_file_when_the_timer_fires)
{
    const judged_case cases[] = {
        {"left_non_empty", [](const std::string& p) { write_file(p, "data"); }, true},
        {"renamed_away",
         [](const std::string& p) {
             write_file(p, "data");
             // The data lives on under another name, but nothing is left at the scheduled path.
             std::rename(p.c_str(), (p + ".moved").c_str());
         },
         false},
        {"left_empty", [](const std::string& p) { write_file(p, ""); }, false},
        {"never_written", [](const std::string&) {}, false},
        {"filled_after_being_emptied",
         [](const std::string& p) {
             // The first write leaves an empty file and the second leaves one byte; the state at
             // the judgement counts, not the empty stage in between.
             write_file(p, "");
             write_file(p, "x");
         },
         true},
        {"symbolic_link_to_non_empty_file",
         [this](const std::string& p) {
             // The target has no check of its own, so the complaint expected here names the link's
             // path.
             write_file(file("target"), "data");
             if (symlink(file("target").c_str(), p.c_str()) != 0)
                 ADD_FAILURE() << "symlink";
         },
         true},
    };
    for (const judged_case& c : cases)
        schedule("writer", file(c.name));
    ASSERT_EQ(pending_count(), static_cast<int>(std::size(cases)));
    for (const judged_case& c : cases)
        c.before_fire(file(c.name));
    EXPECT_TRUE(captured.reports.empty()) << "reported before the delay";

    EXPECT_EQ(finish_fired(static_cast<int>(std::size(cases))), static_cast<int>(std::size(cases)));
    // Compared as sets, because the timers are set so close together that the test does not rely
    // on their order.
    std::set<std::string> expected_reports;
    for (const judged_case& c : cases)
        if (c.reported)
            expected_reports.insert(complaint("writer", file(c.name), true));
    std::vector<std::string> texts = report_texts();
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), expected_reports);
    // A set hides repeats, so the size is compared as well: a file reported twice would give 4
    // texts against 3 expected.
    EXPECT_EQ(texts.size(), expected_reports.size());
    EXPECT_TRUE(tail_queue_empty(analysis.checks.pending));
}

// Both checks run to their end, as the two handled timers show, but the second adds no complaint
// for the same command and path.
TEST_F(created_files, same_path_twice_gives_two_checks_one_complaint)
{
    std::string path = file("twice");
    schedule("sh", path);
    schedule("sh", path);
    // Stops the test on an empty list, since the next line follows the first entry's link.
    ASSERT_NE(analysis.checks.pending.first, nullptr);
    EXPECT_NE(analysis.checks.pending.first->link.next, nullptr);
    write_file(path, "data");
    EXPECT_EQ(finish_fired(2), 2);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", path, true)});
}

// The file is empty when the check is judged, so nothing is reported. Filling it afterwards must
// not matter, as the check and its timer are gone by then.
TEST_F(created_files, made_once)
{
    std::string path = file("late");
    write_file(path, "");
    schedule("sh", path);
    EXPECT_EQ(finish_fired(1), 1);
    write_file(path, "filled afterwards");
    EXPECT_FALSE(source_ready(scheduler, 1500)) << "the timer fired again";
    EXPECT_TRUE(captured.reports.empty());
    EXPECT_TRUE(tail_queue_empty(analysis.checks.pending));
}

TEST_F(created_files, record_holds_copies)
{
    std::string comm = "writer";
    std::string path = file("copied");
    int before = open_descriptors();
    schedule(comm.c_str(), path);
    EXPECT_EQ(open_descriptors(), before + 1);  // one timer
    // Both strings are overwritten with text of the same length, six characters for the command,
    // so their buffers are reused. A record that had kept the callers' pointers would now read
    // X's.
    comm.assign("XXXXXX");
    path.assign(path.size(), 'X');
    pending_check* check = analysis.checks.pending.first;
    ASSERT_NE(check, nullptr);
    EXPECT_STREQ(check->who.comm, "writer");
    EXPECT_EQ(std::string(check->path), file("copied"));
    // Its timer is a source of the analysis's scheduler, handled by the check itself.
    EXPECT_EQ(check->source.ready, &finish_creation_check);
    EXPECT_EQ(check->source.argument, check);
    EXPECT_EQ(check->owner, &analysis.checks);
    write_file(file("copied"), "data");
    EXPECT_EQ(finish_fired(1), 1);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("writer", file("copied"), true)});
    EXPECT_EQ(open_descriptors(), before);  // the timer is closed
}

// The files hold data, so judging them would produce complaints; the empty report list shows that
// releasing skips the judgement.
TEST_F(created_files, pending_checks_released_without_judging)
{
    int before = open_descriptors();
    for (const char* name : {"a", "b", "c"}) {
        write_file(file(name), "data");
        schedule("sh", file(name));
    }
    release_pending_checks(analysis.checks);
    EXPECT_TRUE(tail_queue_empty(analysis.checks.pending));
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(source_ready(scheduler, 1500)) << "a released timer is still watched";
    EXPECT_TRUE(captured.reports.empty());
}

TEST_F(created_files, negative_delay_dropped_silently)
{
    restart(write_filter{}, -1);
    // With debug lines on, the empty debug_lines at the end shows that nothing was logged, not
    // merely that logging was off.
    debug_lines_on();
    int before = open_descriptors();
    write_file(file("n"), "data");
    schedule("sh", file("n"));
    EXPECT_TRUE(tail_queue_empty(analysis.checks.pending));
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(captured.reports.empty());
    EXPECT_TRUE(captured.debug_lines.empty());
}

TEST_F(created_files, unopened_scheduler_dropped_silently)
{
    // Reset before the descriptors are counted, so that the comparison covers just what schedule()
    // opens.
    scheduler.epoll.reset();
    int before = open_descriptors();
    schedule("sh", file("n"));
    EXPECT_TRUE(tail_queue_empty(analysis.checks.pending));
    EXPECT_EQ(open_descriptors(), before);
}

// Finishing the analysis drops its waiting checks unjudged: both files hold data, yet no complaint
// appears. The two descriptors are one timer for each check.
TEST_F(created_files, finished_analysis_lets_go_of_its_checks)
{
    int before = open_descriptors();
    for (const char* name : {"a", "b"}) {
        write_file(file(name), "data");
        schedule("sh", file(name));
    }
    EXPECT_EQ(open_descriptors(), before + 2);
    analysis_finish(analysis);
    EXPECT_TRUE(tail_queue_empty(analysis.checks.pending));
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(source_ready(scheduler, 1500)) << "a timer of the finished analysis is still watched";
    EXPECT_TRUE(captured.reports.empty());
}

}  // namespace
