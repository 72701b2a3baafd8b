// Reports caught through the log sink instead of logged, each without its
// trailing newline: for the tests of the parts that report (the daemon's
// handlers). Install with log_capture(&caught_reports_sink).
#pragma once

#include <string>
#include <vector>

#include "common/log.h"

inline std::vector<std::string> caught_reports;

inline void catch_report(int, const char* text)
{
    std::string line = text;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    caught_reports.push_back(line);
}

inline void ignore_debug_line(const char*) {}

inline const log_sink caught_reports_sink = {catch_report, ignore_debug_line};
