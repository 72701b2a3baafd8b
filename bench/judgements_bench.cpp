// The delayed judgements' cost per write, in-process: judge_write() of
// writes that wait for a delay (5 s each, as the package's defaults), in
// batches that leave range(0) writes pending, which are then let go of out
// of the timing (the next batch makes the two timers again, in it). What it shows is what finding the pending judgements of the
// same file adds to a write, against writes whose records gave no identity
// (which nothing looks for).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analysis/complaints.h"
#include "analysis/delayed_judgements.h"
#include "caught_log.h"
#include "common/event_scheduler.h"

namespace {

enum class pattern {
    no_identity,        // opened, the records gave no identity
    opened_distinct,    // opened, a file of its own each
    opened_one_file,    // opened, all the same file: each explains the one before
    truncated_distinct, // truncated, a file of its own each
    created_reopened,   // half created, then each opened again with O_TRUNC by its program
};

void run_writes(benchmark::State& state, pattern kind)
{
    event_scheduler scheduler;
    if (scheduler_open(scheduler) < 0) {
        state.SkipWithError("no epoll set");
        return;
    }
    quillward_test::caught_log counted;
    counted.keep = false;
    quillward_test::catch_log(&counted);
    recent_path_list recent;
    delayed_judgements judgements;
    judgements_init(judgements, 5, 5, scheduler, recent);
    writer who{"bench"};
    who.exe = "/usr/bin/bench";
    who.uid = 0;
    const int batch = static_cast<int>(state.range(0));
    std::vector<std::string> paths;
    for (int i = 0; i < batch; ++i)
        paths.push_back("/nonexistent/quillward-bench/" + std::to_string(i));
    auto file = [&](int i) {
        return file_identity{0x801, static_cast<unsigned long long>(
                                        kind == pattern::opened_one_file ? 7 : 100000 + i),
                             kind != pattern::no_identity};
    };
    for (auto _ : state) {
        if (kind == pattern::created_reopened) {
            int half = batch / 2;
            for (int i = 0; i < half; ++i)
                judge_write(judgements, who, paths[i].c_str(), {write_kind::created, 1, file(i)});
            for (int i = 0; i < half; ++i)
                judge_write(judgements, who, paths[i].c_str(), {write_kind::truncated, 2, file(i)});
        } else {
            write_kind written = kind == pattern::truncated_distinct ? write_kind::truncated
                                                                     : write_kind::opened;
            for (int i = 0; i < batch; ++i)
                judge_write(judgements, who, paths[i].c_str(), {written, 1, file(i)});
        }
        state.PauseTiming();
        release_pending_judgements(judgements);  // the next batch makes the timers again
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["ns_per_write"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * batch,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    release_pending_judgements(judgements);
    release_recent_paths(recent);
    quillward_test::catch_log(nullptr);
}

void no_identity(benchmark::State& state) { run_writes(state, pattern::no_identity); }
void opened_distinct(benchmark::State& state) { run_writes(state, pattern::opened_distinct); }
void opened_one_file(benchmark::State& state) { run_writes(state, pattern::opened_one_file); }
void truncated_distinct(benchmark::State& state) { run_writes(state, pattern::truncated_distinct); }
void created_reopened(benchmark::State& state) { run_writes(state, pattern::created_reopened); }

}  // namespace

// Writes pending at the end of a batch: a few, and the queue's bound.
BENCHMARK(no_identity)->ArgName("pending")->Arg(1024)->Arg(PENDING_JUDGEMENTS_MAX);
BENCHMARK(opened_distinct)->ArgName("pending")->Arg(1024)->Arg(PENDING_JUDGEMENTS_MAX);
BENCHMARK(opened_one_file)->ArgName("pending")->Arg(1024)->Arg(PENDING_JUDGEMENTS_MAX);
BENCHMARK(truncated_distinct)->ArgName("pending")->Arg(1024)->Arg(PENDING_JUDGEMENTS_MAX);
BENCHMARK(created_reopened)->ArgName("pending")->Arg(1024)->Arg(PENDING_JUDGEMENTS_MAX);
BENCHMARK_MAIN();
