#include "analysis_fixture.h"

#include "common/log.h"
#include "complaint_line.h"

namespace {

// Where the sink puts what it catches: the running test's log. The sink is a
// pair of plain functions, so it reaches the test through this.
captured_log* catching = nullptr;

void capture_report(int priority, const char* text)
{
    catching->reports.push_back({priority, text});
}

void capture_debug(const char* text)
{
    catching->debug_lines.emplace_back(text);
}

void capture_fields(const char* message_id, const log_field* fields, int count)
{
    captured_fields caught{message_id, {}};
    for (int i = 0; i < count; ++i)
        if (fields[i].value != nullptr)
            caught.values[fields[i].name] = fields[i].value;
    catching->fields.push_back(std::move(caught));
}

const log_sink memory_sink = {capture_report, capture_debug, capture_fields};

// The whole file system is the watched tree, so that the tests' paths (/data,
// /d, ...) are below it; its searches stop at once, so that no test depends
// on what the machine's file system holds.
const char* const everything[] = {"/"};

void start_analysis(write_analysis& analysis, const write_filter& filter, int create_delay,
                    int modify_delay, event_scheduler& scheduler)
{
    analysis_init(analysis, filter, create_delay, modify_delay, scheduler, everything, 1);
    resolver_init(analysis.paths, everything, 1,
                  resolver_settings{.search = {.depth = 0, .directories = 1, .entries = 0}});
}

}  // namespace

write_filter ignoring_comms(std::initializer_list<const char*> comms)
{
    write_filter made;
    for (const char* comm : comms)
        made.ignore_comms[made.ignore_comm_count++] = comm;
    return made;
}

write_filter ignoring_files(std::initializer_list<const char*> names)
{
    write_filter made;
    for (const char* name : names)
        made.ignore_files[made.ignore_file_count++] = name;
    return made;
}

void analysis_test::SetUp()
{
    ASSERT_EQ(scheduler_open(scheduler), 0);
    start_analysis(analysis, filter, 0, 0, scheduler);
    catching = &captured;
    log_init(log_channel::system_log);
    log_capture(&memory_sink);
}

void analysis_test::TearDown()
{
    analysis_finish(analysis);
    log_capture(nullptr);
    log_init(log_channel::system_log);
    catching = nullptr;
}

void analysis_test::restart(const write_filter& settings, int create_delay, int modify_delay)
{
    analysis_finish(analysis);
    filter = settings;
    start_analysis(analysis, filter, create_delay, modify_delay, scheduler);
}

void analysis_test::debug_lines_on()
{
    log_init(log_channel::standard_streams);
}

std::vector<std::string> analysis_test::report_texts() const
{
    std::vector<std::string> texts;
    for (const captured_report& report : captured.reports)
        texts.push_back(report.text);
    return texts;
}

std::string complaint(const std::string& comm, const std::string& path, bool created)
{
    return quillward_test::complaint(comm, path, created) + "\n";
}
