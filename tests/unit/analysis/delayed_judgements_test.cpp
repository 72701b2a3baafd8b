// The delayed judgement of writes: the status a later stat shows, then the
// queues with a real scheduler and real files, their timers on a clock the
// tests move (the judgement itself is the verdict's last stage, in
// verdict_test.cpp).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "analysis/delayed_judgements.h"
#include "analysis_fixture.h"
#include "case_name.h"
#include "common/event_scheduler.h"
#include "proc_files.h"
#include "scratch_directory.h"

namespace {

using quillward_test::scratch_directory;

using k = write_kind;

TEST(file_status_at_the_judgement, status_of_a_real_file)
{
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    std::string path = dir / "f";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its status is read.
    std::ofstream(path) << "data";
    struct stat expected;
    ASSERT_EQ(stat(path.c_str(), &expected), 0);
    file_status now = status_of_path(path.c_str());
    EXPECT_TRUE(now.present);
    EXPECT_EQ(now.identity.device, expected.st_dev);
    EXPECT_EQ(now.identity.inode, expected.st_ino);
    EXPECT_EQ(now.size, 4);
    // Whole seconds are scaled to nanoseconds and the remainder added: 2 s and 5 ns give
    // 2,000,000,005.
    EXPECT_EQ(now.modified_ns, expected.st_mtim.tv_sec * 1'000'000'000LL + expected.st_mtim.tv_nsec);
    EXPECT_FALSE(status_of_path((dir / "missing").c_str()).present);
}

// ---- The queues ----

int open_descriptors()
{
    // The tests use this count for differences, comparing a value taken before an action with one
    // taken after it.
    return quillward_test::count_descriptors(0);
}

// The record's time of an event now: the real time, which the file times
// it is compared with are on.
long long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Rounds down to whole milliseconds: 12 s and 345,678,901 ns give 12,345. The result can
    // therefore lie up to a millisecond before the actual moment.
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

// Identifies a file by device and inode, which is how a replaced file differs from the one seen at
// the event. A path that cannot be read gives the empty identity, the same value created() passes.
file_identity identity_of(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino, true};
}

// Writes go into one of two queues, creations or modifications, by way of judge_write. They leave
// by a timer, by an explicit request, by release or when the analysis finishes.
class pending_writes : public analysis_test {
protected:
    scratch_directory dir;

    void SetUp() override
    {
        analysis_test::SetUp();
        ASSERT_TRUE(dir.ok());
        // Delays of one second: the timer test below expects nothing within 999 ms and a ready
        // timer one millisecond later.
        restart(write_filter{}, 1, 1);
    }

    std::string file(const std::string& name) const { return dir / name; }

    // Queues a creation that happens now, with an empty identity. The file need not exist, which
    // the tests of the bounds use.
    void created(const char* comm, const std::string& path)
    {
        judge_write(analysis.judgements, comm, path.c_str(), {k::created, now_ms(), {}});
    }

    // Walks the list and also checks it against the queue's own counter, so each call verifies
    // that the two agree.
    static int count(const judgement_queue& queue)
    {
        int entries = 0;
        for (pending_judgement* e = TAILQ_FIRST(&queue.pending); e != nullptr; e = TAILQ_NEXT(e, link))
            ++entries;
        EXPECT_EQ(entries, queue.count);
        return entries;
    }

    // Adds up both queues, and so checks both counters wherever a test asks what is pending.
    int pending() const
    {
        return count(analysis.judgements.creations) + count(analysis.judgements.modifications);
    }

    static void write_file(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    // Lets the scheduler call the timers' handlers, as the event loop does,
    // until nothing is pending.
    void judge_all_by_timer()
    {
        // Loops on what is still pending rather than on a number of wake-ups, because one wake-up
        // judges a bounded number of entries and may leave some for the next.
        while (pending() > 0) {
            if (!ready_within(5000)) {
                ADD_FAILURE() << pending() << " judgements still pending, no timer fired";
                return;
            }
            // Without this exit a failing dispatch would leave the queues as they are and the loop
            // would not end.
            if (scheduler_dispatch(scheduler, nullptr) <= 0) {
                ADD_FAILURE() << "dispatch failed";
                return;
            }
        }
    }
};

struct real_file_case {
    const char* name;
    // Also decides how the test prepares the file and which wording of the complaint is expected.
    write_kind kind;
    std::function<void(const std::string& path)> before;  // before the event
    std::function<void(const std::string& path)> after;   // after it, before the judgement
    bool reported;
};

// Nine cases, three of each kind, wait together in the two queues; four of them end in a
// complaint. Each case passes through preparation, event, later change and judgement, and each
// stage runs for all cases before the next begins.
TEST_F(pending_writes, judged_by_the_file_when_the_timer_fires)
{
    auto data = [](const std::string& p) { write_file(p, "data"); };
    auto nothing = [](const std::string&) {};
    // Writes a second file and renames it over the path, so the path leads to a different inode
    // from the one recorded at the event. The table expects no complaint for this after a plain
    // open, but one after a truncation.
    auto replaced = [](const std::string& p) {
        write_file(p + ".new", "new data");
        std::rename((p + ".new").c_str(), p.c_str());
    };
    const real_file_case cases[] = {
        {"created_left_non_empty", k::created, nothing, data, true},
        {"created_renamed_away",
         k::created, nothing,
         [](const std::string& p) {
             // The written data moves to another name, and the path has no file when it is judged.
             write_file(p, "data");
             std::rename(p.c_str(), (p + ".moved").c_str());
         },
         false},
        {"created_left_empty", k::created, nothing, [](const std::string& p) { write_file(p, ""); },
         false},
        {"opened_and_appended", k::opened, data,
         [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, true},
        {"opened_never_written", k::opened, data, nothing, false},
        {"opened_then_replaced", k::opened, data, replaced, false},
        {"truncated_left_empty", k::truncated, [](const std::string& p) { write_file(p, ""); },
         nothing, false},
        {"truncated_rewritten", k::truncated, nothing, data, true},
        {"truncated_then_replaced", k::truncated, data, replaced, true},
    };
    for (const real_file_case& c : cases) {
        std::string path = file(c.name);
        // Opened and truncated files must exist before their event. A created one must not, so it
        // is made later, just before its event.
        if (c.kind != k::created)
            write_file(path, "");
        c.before(path);
        // The file times of the preparation are well before the event.
        struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
        // Sets the access and modification times to 1,000,000 seconds after the epoch. The change
        // time cannot be set this way and becomes the present, which is why a pause follows. For
        // the created cases there is no file yet; the call fails and its result is not used.
        utimensat(AT_FDCWD, path.c_str(), old_times, 0);
    }
    // Beyond the margin: the preparation's ctime is before the event. The
    // file times are on the real clock, which no test moves.
    usleep(50'000);
    for (const real_file_case& c : cases) {
        std::string path = file(c.name);
        if (c.kind == k::created)
            write_file(path, "");
        // The identity is read at the moment of the event, before the later change, so that a
        // replacement can be told from the same file written again.
        judge_write(analysis.judgements, "writer", path.c_str(), {c.kind, now_ms(), identity_of(path)});
    }
    EXPECT_EQ(pending(), static_cast<int>(std::size(cases)));
    for (const real_file_case& c : cases)
        c.after(file(c.name));
    // The timers run on the test's clock, which has not been moved yet, so slow file operations
    // cannot bring a judgement forward.
    EXPECT_TRUE(captured.reports.empty()) << "reported before the delay";

    judge_all_by_timer();
    std::set<std::string> expected;
    // The last argument of complaint is true for a creation and false for the other kinds.
    for (const real_file_case& c : cases)
        if (c.reported)
            expected.insert(complaint("writer", file(c.name), c.kind == k::created));
    std::vector<std::string> texts = report_texts();
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), expected);
    // Catches a write reported twice, which the comparison of sets would hide.
    EXPECT_EQ(texts.size(), expected.size());
}

// The first write of a kind opens that queue's timer and the following 499 share it, so 1000
// waiting writes cost two descriptors.
TEST_F(pending_writes, one_timer_per_kind_however_many_wait)
{
    int before = open_descriptors();
    for (int i = 0; i < 500; ++i) {
        write_file(file("c" + std::to_string(i)), "data");
        created("sh", file("c" + std::to_string(i)));
    }
    EXPECT_EQ(open_descriptors(), before + 1);
    for (int i = 0; i < 500; ++i) {
        std::string path = file("m" + std::to_string(i));
        write_file(path, "data");
        judge_write(analysis.judgements, "sh", path.c_str(), {k::truncated, now_ms(), {}});
    }
    EXPECT_EQ(open_descriptors(), before + 2);
    EXPECT_EQ(pending(), 1000);
    // Each queue in deadline order.
    for (const judgement_queue* queue : {&analysis.judgements.creations, &analysis.judgements.modifications})
        for (pending_judgement* e = TAILQ_FIRST(&queue->pending); e != nullptr && TAILQ_NEXT(e, link) != nullptr; e = TAILQ_NEXT(e, link))
            EXPECT_LE(e->deadline_ns, TAILQ_NEXT(e, link)->deadline_ns);
    // Until a millisecond before the delay is over (on the test's clock the
    // writes above took no time).
    EXPECT_FALSE(ready_within(999)) << "a timer fired before the delay";
    // 999 ms and 1 ms add up to the full delay of 1000 ms.
    EXPECT_TRUE(ready_within(1)) << "no timer fired at the delay";
    judge_all_by_timer();
    // Ten remembered paths: each path once, and at least the last ten reported.
    EXPECT_EQ(captured.reports.size(), 1000u);
    EXPECT_EQ(open_descriptors(), before + 2) << "the timers stay for the next writes";
    EXPECT_FALSE(ready_within(1200)) << "a timer fired with nothing pending";
}

TEST_F(pending_writes, judged_in_bounded_rounds)
{
    // Twice the bound and one more, so that one wake-up cannot finish the queue and neither can
    // two. After the first, JUDGEMENTS_PER_WAKE + 1 entries are left.
    const int total = JUDGEMENTS_PER_WAKE * 2 + 1;
    for (int i = 0; i < total; ++i) {
        write_file(file(std::to_string(i)), "data");
        created("sh", file(std::to_string(i)));
    }
    clock.advance_ms(1200);  // all of them due
    // A wait of zero asks whether the timer is ready without giving it further time.
    ASSERT_TRUE(ready_within(0));
    // Dispatch counts sources, not judgements: the queue's single timer gives 1 however many
    // entries it judges.
    ASSERT_EQ(scheduler_dispatch(scheduler, nullptr), 1);
    EXPECT_EQ(pending(), total - JUDGEMENTS_PER_WAKE) << "one wake-up judges a bounded number";
    judge_all_by_timer();
    EXPECT_EQ(captured.reports.size(), static_cast<std::size_t>(total));
}

// The paths do not exist, so judging them by their files would give no complaint. The one for the
// write beyond the bound therefore shows that it was reported without being queued or looked up.
TEST_F(pending_writes, beyond_the_bound_reported_at_once)
{
    for (int i = 0; i < PENDING_JUDGEMENTS_MAX; ++i)
        created("sh", "/nonexistent/" + std::to_string(i));
    EXPECT_TRUE(captured.reports.empty());
    created("sh", "/nonexistent/beyond");
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "/nonexistent/beyond", true)});
    EXPECT_EQ(pending(), PENDING_JUDGEMENTS_MAX);
    EXPECT_LE(analysis.judgements.creations.bytes, PENDING_BYTES_MAX);
    // The other kind has its own room.
    judge_write(analysis.judgements, "sh", "/nonexistent/m", {k::opened, now_ms(), {}});
    // A full queue of creations does not push out a modification: it waits in its own queue and is
    // not reported at once.
    EXPECT_EQ(count(analysis.judgements.modifications), 1);
}

TEST_F(pending_writes, bounded_by_bytes_with_long_paths)
{
    std::string long_name(4000, 'n');
    int waited = 0;
    // Entries are accepted as long as the total is below the limit, so the last one may carry it
    // past PENDING_BYTES_MAX. The number in front keeps the paths distinct.
    while (analysis.judgements.creations.bytes < PENDING_BYTES_MAX) {
        created("sh", "/nonexistent/" + std::to_string(waited) + long_name);
        ++waited;
    }
    EXPECT_TRUE(captured.reports.empty());
    // Shows that the bytes ran out before the number of entries did, so this test reaches the
    // other bound.
    EXPECT_LT(waited, PENDING_JUDGEMENTS_MAX);
    // Even a short path finds no room once the limit is reached; it is reported at once and the
    // queue stays as it was.
    created("sh", "/nonexistent/beyond");
    EXPECT_EQ(captured.reports.size(), 1u);
    EXPECT_EQ(pending(), waited);
}

TEST_F(pending_writes, record_holds_copies)
{
    std::string comm = "writer";
    std::string path = file("copied");
    created(comm.c_str(), path);
    // Overwrites both strings in place at their old lengths, so a record that still pointed into
    // them would show X's.
    comm.assign("XXXXXX");
    path.assign(path.size(), 'X');
    pending_judgement* entry = TAILQ_FIRST(&analysis.judgements.creations.pending);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->who.comm, "writer");
    EXPECT_EQ(std::string(entry->path), file("copied"));
    EXPECT_EQ(analysis.judgements.creations.source.ready, &judge_due);
    // The timer belongs to the queue, so its handler is given the queue and not a single entry.
    EXPECT_EQ(analysis.judgements.creations.source.argument, &analysis.judgements.creations);
    write_file(file("copied"), "data");
    judge_all_by_timer();
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("writer", file("copied"), true)});
}

// Both entries are queued and judged; the repeated complaint for the same command and path is left
// out.
TEST_F(pending_writes, same_path_twice_gives_two_judgements_one_complaint)
{
    std::string path = file("twice");
    created("sh", path);
    created("sh", path);
    EXPECT_EQ(pending(), 2);
    write_file(path, "data");
    judge_all_by_timer();
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", path, true)});
}

// The file is empty at its judgement and the entry is gone afterwards, so data that arrives later
// is not reported.
TEST_F(pending_writes, judged_once)
{
    std::string path = file("late");
    write_file(path, "");
    created("sh", path);
    judge_all_by_timer();
    write_file(path, "filled afterwards");
    EXPECT_FALSE(ready_within(1500)) << "the timer fired again";
    EXPECT_TRUE(captured.reports.empty());
}

// Judges by the files as they are, without waiting for the delay, and leaves the timer with
// nothing to fire for.
TEST_F(pending_writes, judged_now_on_request)
{
    write_file(file("a"), "data");
    created("sh", file("a"));
    judge_pending_now(analysis.judgements);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", file("a"), true)});
    EXPECT_FALSE(ready_within(1500)) << "the timer is disarmed";
}

// The files hold data, so a judgement would have reported them. Release empties the queues and
// closes the one timer the three creations shared.
TEST_F(pending_writes, released_without_judging)
{
    int before = open_descriptors();
    for (const char* name : {"a", "b", "c"}) {
        write_file(file(name), "data");
        created("sh", file(name));
    }
    release_pending_judgements(analysis.judgements);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(ready_within(1500)) << "a released timer is still watched";
    EXPECT_TRUE(captured.reports.empty());
}

TEST_F(pending_writes, without_a_timer_reported_at_once)
{
    // Leaves the scheduler unable to watch a timer. The descriptors are counted after this, so the
    // comparison covers just what the write opens.
    scheduler.epoll.reset();
    int before = open_descriptors();
    created("sh", file("n"));
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(open_descriptors(), before);
    // The file was not created, so the complaint comes from the event alone: with no timer to
    // judge it later, the write is reported rather than lost.
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", file("n"), true)});
}

// A clean stop judges what waits by the files as they are then, rather
// than letting the writes go unjudged.
TEST_F(pending_writes, finished_analysis_judges_and_lets_go_of_its_judgements)
{
    int before = open_descriptors();
    for (const char* name : {"a", "b"}) {
        write_file(file(name), "data");
        created("sh", file(name));
    }
    write_file(file("empty"), "");
    created("sh", file("empty"));
    EXPECT_EQ(open_descriptors(), before + 1);
    analysis_finish(analysis);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(ready_within(1500)) << "a timer of the finished analysis is still watched";
    // The complaints come in the order the writes were queued, and the empty file gives none,
    // which shows that finishing really judges the entries instead of reporting them all.
    EXPECT_EQ(report_texts(), (std::vector<std::string>{complaint("sh", file("a"), true),
                                                        complaint("sh", file("b"), true)}));
}

}  // namespace
