/*
 * Collects what the analysis logs in the global captured, and puts the process-wide analysis state
 * back to its start around a test. SetUp resets first and then points log_capture at the memory
 * sink; TearDown resets while the sink is still in place and only then removes it. Tests read the
 * outcome from captured, directly or through report_texts.
 */
#include "unit_fixture.h"

#include "analysis/complaints.h"
#include "analysis/creation_checks.h"
#include "analysis/record_reader.h"
#include "daemon/log.h"
#include "daemon/settings.h"

captured_log captured;

namespace {

void capture_report(int priority, const char* text)
{
    captured.reports.push_back({priority, text});
}

void capture_debug(const char* text)
{
    captured.debug_lines.emplace_back(text);
}

const log_sink memory_sink = {capture_report, capture_debug};

}  // namespace

void reset_analysis_state()
{
    settings = daemon_settings{};
    reset_correlation();
    release_recent_paths();
    release_pending_checks();
    // Emptied last, so that a line the releases above may log to the sink during TearDown is
    // dropped too.
    captured = captured_log{};
}

void analysis_test::SetUp()
{
    reset_analysis_state();
    log_capture = &memory_sink;
}

void analysis_test::TearDown()
{
    reset_analysis_state();
    log_capture = nullptr;
}

std::vector<std::string> analysis_test::report_texts()
{
    std::vector<std::string> texts;
    for (const captured_report& report : captured.reports)
        texts.push_back(report.text);
    return texts;
}

std::string complaint(const std::string& comm, const std::string& path, bool created)
{
    return comm + ": '" + path + "' " + (created ? "created" : "modified") +
           " without using temporary file (will not complain about this file again, for a while)\n";
}
