// The fixture of the analysis tests: a write analysis of the test's own, with
// its filter and the scheduler its judgement timers register with, and
// everything it would log caught in memory. Nothing outlives a test: the
// analysis lets go of what it holds when the fixture goes.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "analysis/write_analysis.h"
#include "caught_log.h"
#include "analysis/write_filter.h"
#include "common/event_scheduler.h"
#include "fake_clock.h"

using captured_log = quillward_test::caught_log;

// A filter passing over writes by processes of these names.
write_filter ignoring_comms(std::initializer_list<const char*> comms);

// A filter passing over writes to files of these last components.
write_filter ignoring_files(std::initializer_list<const char*> names);

// Opens the scheduler on a clock of the test's (`clock`: its timers fire
// only when the test moves it), starts the analysis with an empty filter, no
// create delay and "/" as its one watched root (searched no further than the
// root itself) and an empty mount table (every device of another file
// system than a memory one), and catches the log's reports and debug lines in `captured`.
// The log writes to the system-log channel, where debug lines are dropped,
// until the test calls debug_lines_on().
class analysis_test : public ::testing::Test {
protected:
    quillward_test::fake_clock clock;
    event_scheduler scheduler;
    write_filter filter;
    write_analysis analysis;
    captured_log captured;

    void SetUp() override;
    void TearDown() override;

    // Starts the analysis afresh with a copy of `settings`, `create_delay`
    // and `modify_delay` seconds: the old one is finished first (what it had
    // pending is judged, what it remembered let go).
    void restart(const write_filter& settings, int create_delay = 0, int modify_delay = 0);

    // The standard streams as the log's channel, so that debug lines are made.
    static void debug_lines_on();

    // Whether a timer of the scheduler is ready within `milliseconds` of the
    // test's clock, moved on a millisecond at a time (it is not moved once
    // one is ready).
    bool ready_within(int milliseconds);

    // Whether a timer is ready within `milliseconds`, and its handler (those
    // of every ready source) called as the event loop does.
    bool one_wake_up(int milliseconds);

    // The texts of the captured reports, in order.
    std::vector<std::string> report_texts() const;
};

// The complaint line exactly as the analysis hands it to the log, newline
// included.
std::string complaint(const std::string& comm, const std::string& path, bool created);
