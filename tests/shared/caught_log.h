// The log's reports and debug lines caught in memory instead of written: the
// one log sink of the unit tests, the fuzzers and the benchmarks. The sink is
// a pair of plain functions (log_capture()), so it reaches the caught_log
// through the one pointer below: one catch at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/log.h"

namespace quillward_test {

struct caught_report {
    int priority;
    std::string text;  // as the log was handed it, newline included
};

// A report's fields by name (those left out are missing), and its MESSAGE_ID.
struct caught_fields {
    std::string message_id;
    std::map<std::string, std::string> values;
};

struct caught_log {
    std::vector<caught_report> reports;
    std::vector<caught_fields> fields;  // one per report with fields
    std::vector<std::string> debug_lines;
    long report_count = 0;  // every report, kept or not
    // The last report's text as the log handed it over (not a copy), valid
    // until the log makes its next line: where the log's buffer is.
    const char* last_report = nullptr;
    bool keep = true;       // false: reports only counted (a benchmark's loop)

    void clear()
    {
        reports.clear();
        fields.clear();
        debug_lines.clear();
        report_count = 0;
        last_report = nullptr;
    }

    // The reports' texts, each without its trailing newline.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> texts;
        for (const caught_report& report : reports) {
            std::string line = report.text;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            texts.push_back(std::move(line));
        }
        return texts;
    }
};

namespace caught_log_sink {

inline caught_log* catching = nullptr;

inline void report(int priority, const char* text)
{
    ++catching->report_count;
    catching->last_report = text;
    if (catching->keep)
        catching->reports.push_back({priority, text});
}

inline void debug(const char* text)
{
    if (catching->keep)
        catching->debug_lines.emplace_back(text);
}

inline void fields(const char* message_id, const log_field* fields, int count)
{
    if (!catching->keep)
        return;
    caught_fields caught{message_id, {}};
    for (int i = 0; i < count; ++i)
        if (fields[i].value != nullptr)
            caught.values[fields[i].name] = fields[i].value;
    catching->fields.push_back(std::move(caught));
}

inline const log_sink sink = {report, debug, fields};

}  // namespace caught_log_sink

// From now on the log's reports, their fields and its debug lines (those the
// channel makes: see log_init) go to `log`, until catch_log(nullptr) gives
// them back to the channel.
inline void catch_log(caught_log* log)
{
    caught_log_sink::catching = log;
    log_capture(log != nullptr ? &caught_log_sink::sink : nullptr);
}

}  // namespace quillward_test
