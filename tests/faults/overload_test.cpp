// The daemon under load against the real kernel: stopped while writers keep
// writing, asked to stop with records still queued, terminated in the middle
// of a stream of complaints, and fed a million events while its memory and
// descriptors are watched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "daemon/backlog_tuning.h"
#include "fault_support.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;
using namespace quillward_fault;

namespace {

// Ten paths opened in turn: once each is reported, the recent-path memory
// keeps them all and the stream draws no further complaint.
std::vector<std::string> ten_paths(const scratch_directory& dir, const std::string& prefix)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i)
        paths.push_back(dir / (prefix + std::to_string(i) + ".txt"));
    return paths;
}

double slowest(const writer_group& writers)
{
    double s = 0;
    for (int i = 0; i < writers.count(); ++i)
        s = std::max(s, writers.figures(i).seconds);
    return s;
}

double longest_stall(const writer_group& writers)
{
    double s = 0;
    for (int i = 0; i < writers.count(); ++i)
        s = std::max(s, writers.figures(i).longest_stall);
    return s;
}

long total_operations(const writer_group& writers)
{
    long n = 0;
    for (int i = 0; i < writers.count(); ++i)
        n += writers.figures(i).operations;
    return n;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

constexpr int STOP_WRITERS = 2;
constexpr long STOP_OPERATIONS = 20000;  // per writer, about a second without the stop

}  // namespace

// Stopped for three seconds the daemon cannot read and its socket overruns.
// With the backlog wait of a few ticks each record waits once and is then
// dropped, so no writer's call is held for long; the daemon says how many
// were dropped, goes on after the continue, reports what comes afterwards,
// and at the stop the kernel's own settings are back.
TEST(Overload, StoppedDaemonDropsRecordsWithoutHoldingWriters)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    audit_status found{};
    ASSERT_EQ(query_audit_status(found), 0);
    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    audit_status running{};
    ASSERT_EQ(query_audit_status(running), 0);
    audit_tuning expected = running_tuning(kernel_tick_nanoseconds());
    EXPECT_EQ(running.backlog_limit, expected.backlog_limit);
    EXPECT_EQ(running.backlog_wait_time, expected.backlog_wait_time);
    // The daemon counts from its start: should the run without the stop
    // overrun the backlog too, its losses are in the warnings as well.
    long lost_at_start = kernel_lost_count();

    std::vector<std::string> paths = ten_paths(dir, "c");
    auto writer = [&](int, writer_figures& f, const volatile int& stop) {
        return open_cycle(paths, O_WRONLY | O_CREAT, STOP_OPERATIONS, f, stop);
    };

    // The same work without the stop, for comparison.
    double baseline;
    {
        writer_group writers;
        ASSERT_TRUE(writers.start(STOP_WRITERS, writer));
        ASSERT_TRUE(writers.wait(60s));
        baseline = slowest(writers);
    }

    // The writers go on through the whole stop, and a little after.
    long lost_before = kernel_lost_count();
    writer_group writers;
    ASSERT_TRUE(writers.start(STOP_WRITERS, [&](int, writer_figures& f, const volatile int& stop) {
        return open_cycle(paths, O_WRONLY | O_CREAT, 0, f, stop);
    }));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(daemon.send_signal(SIGSTOP));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(daemon.send_signal(SIGCONT));
    std::this_thread::sleep_for(200ms);
    writers.stop();
    bool writers_done = writers.wait(20s);

    // Fresh processes after the continue: their writes must be reported. A
    // write whose system-call record the kernel dropped while the socket was
    // still full is not reported under its own name, so a new one is made
    // every half second until one is.
    bool reported = false;
    int sentinels = 0;
    double sentinel_seen = 0;
    while (!reported && sentinels < 20) {
        std::this_thread::sleep_for(500ms);
        std::string sentinel = dir / ("sentinel" + std::to_string(sentinels++) + ".txt");
        double sentinel_written = now_seconds();
        ASSERT_TRUE(write_file_as("sentinel", sentinel));
        reported = wait_for_complaint(daemon, channel::standard_error,
                                      complaint("sentinel", sentinel, true), 1s);
        sentinel_seen = now_seconds() - sentinel_written;
    }
    EXPECT_TRUE(reported) << daemon.stderr_text();

    long lost_after = kernel_lost_count();
    EXPECT_TRUE(writers_done) << writers.running() << " writers still held";
    EXPECT_GT(lost_after, lost_before) << "the stop was expected to overrun the backlog";
    // The daemon reads the count on its 5 s timer while records flow, and
    // warns at most every 5 s: within two periods the warnings add up.
    double warned_by = now_seconds() + 12;
    while (lost_in_warnings(daemon.stderr_text()) < lost_after - lost_at_start &&
           now_seconds() < warned_by) {
        ASSERT_TRUE(write_file_as("tick", dir / "tick.txt"));
        std::this_thread::sleep_for(500ms);
    }
    long warned = lost_in_warnings(daemon.stderr_text());
    EXPECT_EQ(warned, lost_after - lost_at_start) << daemon.stderr_text();
    EXPECT_TRUE(daemon.running());

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_EQ(stray_stderr_lines(daemon.stderr_text()), std::vector<std::string>{});
    audit_status after{};
    ASSERT_EQ(query_audit_status(after), 0);
    EXPECT_EQ(after.backlog_limit, found.backlog_limit);
    EXPECT_EQ(after.backlog_wait_time, found.backlog_wait_time);
    EXPECT_EQ(after.rate_limit, found.rate_limit);
    EXPECT_EQ(longest_stall(writers) <= 0.1, true)
        << "a writer call was held " << longest_stall(writers) << " s";

    std::printf("[figures] SIGSTOP 3 s: %d writers; without the stop %ld opens each in %.2f s, "
                "with it %ld opens in all in %.2f s; longest single open %.4f s; kernel lost count "
                "%ld at the start, %ld in the run without the stop, +%ld in the run with it; "
                "in the daemon's %zu warnings %ld; ENOBUFS warnings %zu; sentinel "
                "writes after SIGCONT until one was reported %d, the last reported %.3f s after "
                "it began; backlog limit %u -> %u -> %u, wait %u -> %u -> %u (tick %ld ns)\n",
                STOP_WRITERS, STOP_OPERATIONS, baseline, total_operations(writers),
                slowest(writers), longest_stall(writers), lost_at_start,
                lost_before - lost_at_start, lost_after - lost_before,
                count_of(daemon.stderr_text(), "quillward: kernel dropped "), warned,
                count_of(daemon.stderr_text(), "audit_get_reply: No buffer space available"),
                sentinels, sentinel_seen, found.backlog_limit, running.backlog_limit,
                after.backlog_limit, found.backlog_wait_time, running.backlog_wait_time,
                after.backlog_wait_time, kernel_tick_nanoseconds());
}

// A stop signal is served before the records that came with it. Held with
// SIGSTOP while five processes create files, asked to stop and let go, the
// daemon finds the stop signal and the records ready at once: the five are
// reported at the stop, from what its socket still held once auditing was
// given back.
TEST(Overload, RecordsQueuedAtTheStopAreReported)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    ASSERT_TRUE(write_file_as("first", dir / "first.txt"));
    ASSERT_TRUE(wait_for_complaint(daemon, channel::standard_error,
                                   complaint("first", dir / "first.txt", true)))
        << daemon.stderr_text();

    ASSERT_TRUE(daemon.send_signal(SIGSTOP));
    for (int i = 0; i < 100 && process_state(daemon.pid()) != 'T'; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(process_state(daemon.pid()), 'T');
    constexpr int QUEUED = 5;  // 30 records: far less than the socket holds
    for (int i = 0; i < QUEUED; ++i)
        ASSERT_TRUE(write_file_as("queued", dir / ("queued-" + std::to_string(i) + ".txt")));
    std::this_thread::sleep_for(200ms);  // the kernel's thread sends them on
    ASSERT_TRUE(daemon.send_signal(SIGTERM));
    ASSERT_TRUE(daemon.send_signal(SIGCONT));
    exit_result end = daemon.wait_exit();

    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    std::vector<std::string> received = complaints(daemon, channel::standard_error);
    int reported = 0;
    for (int i = 0; i < QUEUED; ++i) {
        std::string expected = complaint("queued", dir / ("queued-" + std::to_string(i) + ".txt"), true);
        bool found = std::find(received.begin(), received.end(), expected) != received.end();
        EXPECT_TRUE(found) << expected << "\n" << daemon.stderr_text();
        reported += found ? 1 : 0;
    }
    EXPECT_EQ(stray_stderr_lines(daemon.stderr_text()), std::vector<std::string>{});
    audit_status after{};
    ASSERT_EQ(query_audit_status(after), 0);
    EXPECT_EQ(after.enabled, 0u);
    EXPECT_EQ(after.pid, 0u);
    std::printf("[figures] stop asked for with %d writes queued: %d reported, exit %s\n", QUEUED,
                reported, end.describe().c_str());
}

// SIGTERM while complaints stream out: an orderly stop (status 0, auditing
// off, no receiver) and only whole lines on either channel.
class TerminatedUnderLoad : public ::testing::TestWithParam<channel> {};

TEST_P(TerminatedUnderLoad, StopsInOrderWithWholeLines)
{
    channel out = GetParam();
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    daemon_process daemon;
    std::vector<std::string> args = channel_arguments(out);
    args.push_back(dir.path());
    ASSERT_TRUE(daemon.start(args)) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

    // Forty distinct paths per writer, more than the memory holds: every
    // open is a complaint.
    writer_group writers;
    ASSERT_TRUE(writers.start(2, [&](int index, writer_figures& f, const volatile int& stop) {
        std::vector<std::string> paths;
        for (int i = 0; i < 40; ++i)
            paths.push_back(dir / ("w" + std::to_string(index) + "-" + std::to_string(i) + ".txt"));
        return open_cycle(paths, O_WRONLY | O_CREAT, 0, f, stop);
    }));
    std::this_thread::sleep_for(1500ms);
    std::size_t before_stop = complaints(daemon, out).size();
    double stop_sent = now_seconds();
    exit_result end = daemon.stop(SIGTERM, 20s);
    double stop_took = now_seconds() - stop_sent;
    audit_status status{};
    ASSERT_EQ(query_audit_status(status), 0);
    writers.stop();
    long written = total_operations(writers);

    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_EQ(status.enabled, 0u);
    EXPECT_EQ(status.pid, 0u);

    daemon.syslog().settle();
    std::vector<std::string> received = complaints(daemon, out);
    EXPECT_GT(before_stop, 100u) << "the load did not produce a stream of complaints";
    for (const std::string& line : received)
        EXPECT_TRUE(well_formed_complaint(line)) << line;
    if (out == channel::standard_error) {
        EXPECT_EQ(stray_stderr_lines(daemon.stderr_text()), std::vector<std::string>{});
    } else {
        // Complaints, and the warnings of records the kernel dropped under
        // this load, which count them.
        for (const syslog_entry& entry : daemon.syslog().entries())
            EXPECT_TRUE(entry.severity == 2 ||
                        (entry.severity == 4 && entry.message.rfind("kernel dropped ", 0) == 0))
                << entry.raw;
    }
    std::printf("[figures] SIGTERM under load (%s): %zu complaints in the first 1.5 s (%.0f/s), "
                "%zu in all, %ld opens by the writers so far; exit %s %.3f s after SIGTERM; "
                "kernel afterwards enabled %u pid %u\n",
                channel_name(out), before_stop, static_cast<double>(before_stop) / 1.5,
                received.size(), written, end.describe().c_str(), stop_took, status.enabled,
                status.pid);
}

INSTANTIATE_TEST_SUITE_P(Channels, TerminatedUnderLoad,
                         ::testing::Values(channel::standard_error, channel::system_log),
                         channel_test_name);

namespace {

// Under AddressSanitizer the daemon's allocations come from the sanitizer's
// own mappings and freed blocks wait in its quarantine: the figures say
// nothing about the daemon then (its leak check at exit does that job).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PLAIN_ALLOCATOR = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool PLAIN_ALLOCATOR = false;
#else
constexpr bool PLAIN_ALLOCATOR = true;
#endif
#else
constexpr bool PLAIN_ALLOCATOR = true;
#endif

constexpr int MILLION_WRITERS = 4;
constexpr long MILLION_PER_WRITER = 250000;

// Waits until the daemon has handled everything the kernel sent before: a
// write to a fresh path, whose complaint comes after all earlier records.
bool drained(const daemon_process& daemon, const scratch_directory& dir, int round)
{
    std::string marker = dir / ("marker-" + std::to_string(round) + ".txt");
    return write_file_as("marker", marker) &&
           wait_for_complaint(daemon, channel::system_log, complaint("marker", marker, true), 120s);
}

}  // namespace

// A million write events through the production channel: the heap and the
// descriptors after are those before. All the daemon keeps between events is
// ten remembered paths (with no create delay, no pending checks), so a leak of
// even a few bytes per event would show as megabytes.
TEST(Overload, MillionEventsKeepMemoryAndDescriptors)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    std::vector<std::string> paths = ten_paths(dir, "m");
    for (const std::string& path : paths)
        ASSERT_TRUE(write_file_as("setup", path));  // before the daemon: not audited

    daemon_process daemon;
    ASSERT_TRUE(daemon.start({dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

    // Warm-up: every code path of a steady stream runs once (the complaints,
    // the system-log socket, the allocator's pools) before the first figures.
    {
        writer_group writers;
        ASSERT_TRUE(writers.start(MILLION_WRITERS, [&](int, writer_figures& f, const volatile int& stop) {
            return open_cycle(paths, O_WRONLY, 20000, f, stop);
        }));
        ASSERT_TRUE(writers.wait(60s));
    }
    ASSERT_TRUE(drained(daemon, dir, 0));
    process_figures before = read_process_figures(daemon.pid());
    std::size_t complaints_before = complaints(daemon, channel::system_log).size();
    long lost_before = kernel_lost_count();

    double start = now_seconds();
    writer_group writers;
    ASSERT_TRUE(writers.start(MILLION_WRITERS, [&](int, writer_figures& f, const volatile int& stop) {
        return open_cycle(paths, O_WRONLY, MILLION_PER_WRITER, f, stop);
    }));
    ASSERT_TRUE(writers.wait(240s));
    ASSERT_TRUE(drained(daemon, dir, 1));
    double took = now_seconds() - start;
    process_figures after = read_process_figures(daemon.pid());
    long lost_after = kernel_lost_count();
    std::size_t complaints_after = complaints(daemon, channel::system_log).size();

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();

    std::printf("[figures] %ld events in %.1f s (%.0f/s) by %d writers; before: %s; after: %s; "
                "complaints during the run %zu; kernel lost +%ld\n",
                total_operations(writers), took, static_cast<double>(total_operations(writers)) / took,
                MILLION_WRITERS, before.describe().c_str(), after.describe().c_str(),
                complaints_after - complaints_before, lost_after - lost_before);

    EXPECT_EQ(total_operations(writers), MILLION_WRITERS * MILLION_PER_WRITER);
    // The ten paths and the marker: the cycle itself stays remembered.
    EXPECT_LE(complaints_after - complaints_before, 12u);
    EXPECT_EQ(after.descriptors, before.descriptors);
    if (!PLAIN_ALLOCATOR)
        return;
    ASSERT_GE(before.heap_private_kb, 0);
    // Tolerances: the recent-path memory is at most ten paths (a few hundred
    // bytes here, 40 KiB at PATH_MAX each); a page of slack for the
    // allocator. One byte lost per event would be 1000 KiB.
    EXPECT_LE(after.heap_private_kb, before.heap_private_kb + 8);
    EXPECT_LE(after.private_dirty_kb, before.private_dirty_kb + 16);
    EXPECT_LE(after.rss_kb, before.rss_kb + 64);
}
