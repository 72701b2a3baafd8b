// A burst of created files with a create delay: far more files wait for their
// judgement than a soft open-file limit of 1024 would allow descriptors, but
// they share one timer, so the daemon's descriptors stay few. Every non-empty
// file must be reported, every empty one not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include "daemon/backlog_tuning.h"
#include "fault_support.h"
#include "kernel_audit.h"
#include "scratch_directory.h"

using namespace quillward_test;
using namespace quillward_fault;

namespace {

constexpr int BURST_WRITERS = 4;
constexpr int FILES_PER_WRITER = 2500;
constexpr int EMPTY_PER_WRITER = 5;

std::string burst_name(int writer, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "f%d-%04d.txt", writer, i);
    return name;
}

std::string empty_name(int writer, int i)
{
    return "empty" + std::to_string(writer) + "-" + std::to_string(i) + ".txt";
}

}  // namespace

TEST(Burst, TenThousandCreatedFilesAllJudged)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());

    // The daemon starts with the usual soft limit of 1024 and a hard limit
    // above what the burst needs: 65536, or this process's own hard limit
    // when that is lower (raising it takes CAP_SYS_RESOURCE).
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t hard_limit = std::min<rlim_t>(own.rlim_max, 65536);
    ASSERT_GE(hard_limit, BURST_WRITERS * FILES_PER_WRITER + 1024u)
        << "the hard open-file limit is too low for this burst";
    daemon_process daemon;
    {
        open_file_limit_scope limit(1024, hard_limit);
        ASSERT_TRUE(limit.ok());
        ASSERT_TRUE(daemon.start({"--debug", "--create-delay", "1", dir.path()})) << daemon.problem();
    }
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    long soft = 0, hard = 0;
    ASSERT_TRUE(read_open_file_limit(daemon.pid(), soft, hard));
    EXPECT_EQ(soft, static_cast<long>(hard_limit)) << "the soft limit was not raised";
    EXPECT_EQ(hard, static_cast<long>(hard_limit));

    // The descriptors the daemon holds, sampled while the burst is judged.
    std::atomic<bool> sampling{true};
    std::atomic<int> peak{0};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), count_descriptors(daemon.pid()));
            std::this_thread::sleep_for(20ms);
        }
    });

    long lost_before = kernel_lost_count();
    double start = now_seconds();
    writer_group writers;
    ASSERT_TRUE(writers.start(BURST_WRITERS, [&](int index, writer_figures& f, const volatile int&) {
        for (int i = 0; i < FILES_PER_WRITER; ++i) {
            int fd = open((dir / burst_name(index, i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || write(fd, "x", 1) != 1)
                ++f.failed_operations;
            if (fd >= 0)
                close(fd);
            if (i % (FILES_PER_WRITER / EMPTY_PER_WRITER) == 0) {
                int e = open((dir / empty_name(index, i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (e < 0)
                    ++f.failed_operations;
                else
                    close(e);
            }
            f.operations = i + 1;
        }
        return f.failed_operations == 0 ? 0 : 1;
    }));
    EXPECT_TRUE(writers.wait(120s));
    double created = now_seconds() - start;

    const std::size_t expected = BURST_WRITERS * FILES_PER_WRITER;
    auto reported = [&] { return complaints(daemon, channel::standard_error).size(); };
    auto deadline = std::chrono::steady_clock::now() + scaled_timeout(90s);
    while (reported() < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    double judged = now_seconds() - start;
    std::this_thread::sleep_for(1500ms);  // the empty files' timers have fired by now
    sampling = false;
    sampler.join();

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();

    std::set<std::string> wanted;
    for (int w = 0; w < BURST_WRITERS; ++w)
        for (int i = 0; i < FILES_PER_WRITER; ++i)
            wanted.insert(complaint("quillward_fault", dir / burst_name(w, i), true));
    std::vector<std::string> received = complaints(daemon, channel::standard_error);
    std::set<std::string> got;
    for (std::string line : received) {
        // The writers carry the test binary's name; compare from the path on.
        std::size_t quote = line.find(": '");
        if (quote != std::string::npos)
            line = "quillward_fault" + line.substr(quote);
        got.insert(line);
    }
    std::size_t missing = 0;
    for (const std::string& line : wanted)
        missing += got.count(line) == 0 ? 1 : 0;
    std::size_t others = 0;
    std::string other_lines;
    for (const std::string& line : got) {
        if (wanted.count(line) == 0) {
            ++others;
            other_lines += line + "\n";
        }
    }
    // The kernel drops records rather than hold the writers when the daemon
    // falls behind (a slow build, a loaded machine): a file may go unreported
    // then, never without a dropped record of its own.
    long lost = kernel_lost_count() - lost_before;
    EXPECT_EQ(received.size(), got.size()) << "a file reported twice";
    EXPECT_LE(static_cast<long>(missing), lost) << "files unreported without records dropped";
    EXPECT_EQ(others, 0u) << "complaints for files other than the non-empty ones:\n" << other_lines;
    EXPECT_EQ(stray_stderr_lines(daemon.stderr_text()), std::vector<std::string>{});
    EXPECT_LT(peak.load(), 32) << "descriptors grew with the pending judgements";
    std::printf("[figures] burst: %zu non-empty + %d empty files created in %.2f s by %d "
                "writers; soft open-file limit 1024 raised to %ld (the hard limit); peak descriptors %d; "
                "%zu complaints, %zu missing, %ld records dropped by the kernel, all judged %.2f s "
                "after the start\n",
                expected, BURST_WRITERS * EMPTY_PER_WRITER, created, BURST_WRITERS, soft,
                peak.load(), received.size(), missing, lost, judged);
}

namespace {

constexpr int FULL_SPEED_WRITERS = 8;
constexpr int FULL_SPEED_FILES = 5000;  // per writer, each a new file

}  // namespace

// Eight writers creating new files as fast as they can outrun any receiver.
// With the daemon's backlog wait, a writer whose record finds the kernel's
// queue full waits a few ticks for the daemon to read instead of losing the
// record: the burst is held, not dropped (with no wait five of six records
// were dropped). A record is still dropped when the daemon gets no processor
// for longer than the wait, so a few may go on a loaded machine; every file
// not reported must have one of its own, and the daemon's warnings count
// them all.
TEST(Burst, EightWritersAtFullSpeedAreHeldNotDropped)
{
    kernel_session kernel;
    QUILLWARD_REQUIRE_KERNEL(kernel);
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    kernel.delete_rule_at_end(dir.path());
    daemon_process daemon;
    ASSERT_TRUE(daemon.start({"--debug", dir.path()})) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    audit_status running{};
    ASSERT_EQ(query_audit_status(running), 0);

    long lost_before = kernel_lost_count();
    double start = now_seconds();
    writer_group writers;
    ASSERT_TRUE(writers.start(FULL_SPEED_WRITERS, [&](int index, writer_figures& f, const volatile int&) {
        for (int i = 0; i < FULL_SPEED_FILES; ++i) {
            int fd = open((dir / burst_name(index, i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                ++f.failed_operations;
            else
                close(fd);
            f.operations = i + 1;
        }
        return f.failed_operations == 0 ? 0 : 1;
    }));
    EXPECT_TRUE(writers.wait(120s));
    double created = now_seconds() - start;

    const std::size_t expected = FULL_SPEED_WRITERS * FULL_SPEED_FILES;
    auto reported = [&] { return complaints(daemon, channel::standard_error).size(); };
    auto deadline = std::chrono::steady_clock::now() + scaled_timeout(90s);
    while (reported() < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    double all_reported = now_seconds() - start;
    long lost = kernel_lost_count() - lost_before;
    // The daemon reads the count every 5 s while records come, and warns at
    // most every 5 s: within two periods the warnings add up.
    double warned_by = now_seconds() + 12;
    while (lost_in_warnings(daemon.stderr_text()) < lost && now_seconds() < warned_by) {
        ASSERT_TRUE(write_file_as("tick", dir / "tick.txt"));
        std::this_thread::sleep_for(500ms);
    }
    long warned = lost_in_warnings(daemon.stderr_text());

    exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    std::set<std::string> got;
    std::size_t lines = 0;
    for (std::string line : complaints(daemon, channel::standard_error)) {
        std::size_t quote = line.find(": '");
        if (quote == std::string::npos || line.find("/tick.txt'") != std::string::npos)
            continue;
        got.insert(line.substr(quote));
        ++lines;
    }
    std::size_t missing = 0;
    for (int w = 0; w < FULL_SPEED_WRITERS; ++w)
        for (int i = 0; i < FULL_SPEED_FILES; ++i) {
            std::string line = complaint("x", dir / burst_name(w, i), true);
            missing += got.count(line.substr(line.find(": '"))) == 0 ? 1 : 0;
        }
    // A call makes six records: 1 % of them dropped would be 2,400.
    EXPECT_LE(lost, static_cast<long>(expected * 6 / 100))
        << "the kernel dropped records rather than hold the writers";
    EXPECT_LE(static_cast<long>(missing), lost) << "files unreported without records dropped";
    EXPECT_EQ(lines, got.size()) << "a file reported twice";
    EXPECT_EQ(got.size() + missing, expected) << "complaints for files not written";
    EXPECT_EQ(warned, lost) << daemon.stderr_text();
    EXPECT_EQ(stray_stderr_lines(daemon.stderr_text()), std::vector<std::string>{});
    std::printf("[figures] full-speed burst: %zu new files by %d writers in %.2f s, all reported "
                "%.2f s after the start; %zu complaints, %zu missing, kernel lost +%ld (warned %ld); backlog "
                "limit %u, wait %u ticks (tick %ld ns)\n",
                expected, FULL_SPEED_WRITERS, created, all_reported, got.size(), missing, lost,
                warned, running.backlog_limit, running.backlog_wait_time, kernel_tick_nanoseconds());
}
