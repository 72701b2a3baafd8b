#include "analysis_fixture.h"

#include <poll.h>

#include "common/log.h"
#include "complaint_line.h"

namespace {

// The whole file system is the watched tree, so that the tests' paths (/data,
// /d, ...) are below it; its searches stop at once, so that no test depends
// on what the machine's file system holds.
const char* const everything[] = {"/"};

void start_analysis(write_analysis& analysis, const write_filter& filter, int create_delay,
                    int modify_delay, event_scheduler& scheduler)
{
    analysis_init(analysis, filter, create_delay, modify_delay, scheduler, everything, 1);
    // An empty mount table: no device is taken for a memory file system's
    // but in the tests that give a table of their own.
    analysis.file_systems.table_path = "/dev/null";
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
    scheduler.clock = &clock.clock;
    ASSERT_EQ(scheduler_open(scheduler), 0);
    start_analysis(analysis, filter, 0, 0, scheduler);
    log_init(log_channel::system_log);
    quillward_test::catch_log(&captured);
}

void analysis_test::TearDown()
{
    // Finished while the log is still caught, so that whatever the analysis judges on its way out
    // lands in `captured`.
    analysis_finish(analysis);
    quillward_test::catch_log(nullptr);
    log_init(log_channel::system_log);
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

bool analysis_test::ready_within(int milliseconds)
{
    // Polls before each step, so the clock stops at the millisecond a timer becomes ready. With 3
    // it polls up to four times and moves the clock at most three; with 0 it polls once and moves
    // nothing. The count must not be negative, since the loop ends on equality.
    for (int waited = 0;; ++waited) {
        pollfd ready{scheduler.epoll.get(), POLLIN, 0};
        if (poll(&ready, 1, 0) == 1)
            return true;
        if (waited == milliseconds)
            return false;
        clock.advance_ms(1);
    }
}

bool analysis_test::one_wake_up(int milliseconds)
{
    return ready_within(milliseconds) && scheduler_dispatch(scheduler, nullptr) > 0;
}

std::vector<std::string> analysis_test::report_texts() const
{
    std::vector<std::string> texts;
    for (const quillward_test::caught_report& report : captured.reports)
        texts.push_back(report.text);
    return texts;
}

std::string complaint(const std::string& comm, const std::string& path, bool created)
{
    return quillward_test::complaint(comm, path, created) + "\n";
}
