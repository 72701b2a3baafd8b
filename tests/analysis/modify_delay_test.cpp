// Modified files judged by what happened to them: with --modify-delay (and
// --create-delay) a lock file, a file opened only to flush, and a file
// replaced by a rename before the judgement draw nothing, while files
// written in place are reported, a file emptied through its descriptor
// (logrotate's copytruncate) too; without the delays every write is.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "watched_session.h"

namespace analysis_test {
namespace {

struct modify_case {
    const char* name;
    const char* before;   // content of the file before the daemon starts; null: no file
    std::string command;  // the writer; F stands for the file's quoted path
    bool reported_with_delays;
    bool created;  // the complaint says "created" (no file before)
    const char* comm = "qw-writer";
};

const std::string writer = QW_WRITER;

const modify_case modify_cases[] = {
    {"lock_rdwr_creat_existing", "pid 1\n", writer + " open lock F", false, false},
    {"lock_rdwr_creat_new", nullptr, writer + " open lock F", false, true},
    {"lock_truncated_existing_empty", "", writer + " open lock-trunc F", false, false},
    {"lock_truncated_existing_with_data", "old\n", writer + " open lock-trunc F", false, false},
    {"opened_only_to_fsync", "old\n", writer + " open fsync F", false, false},
    {"empty_lock_file_never_written", "", writer + " open lock F", false, false},
    // Opened without O_TRUNC, then emptied by ftruncate, which names no path:
    // only the open is recorded, and the file is empty at the judgement.
    {"copytruncate_read_write", "log line 1\nlog line 2\n", writer + " open rdwr-ftruncate F", true,
     false},
    {"emptied_by_ftruncate_write_only", "log line\n", writer + " open wronly-ftruncate F", true, false},
    {"rdwr_written", "old\n", writer + " open rdwr F", true, false},
    {"appended", "old\n", writer + " open append F", true, false},
    {"appended_by_the_shell", "old\n", "echo more >> F", true, false, "sh"},
    {"opened_then_replaced_by_rename", "old\n",
     writer + " open rdwr F && echo new > F.tmp && mv F.tmp F", false, false},
    {"truncating_rewrite_later_replaced", "old\n",
     writer + " open trunc F && echo new > F.tmp && mv F.tmp F", true, false},
    {"truncating_rewrite_kept", "old\n", "echo new > F", true, false, "sh"},
};

std::string with_path(const std::string& command, const std::string& quoted)
{
    std::string out;
    for (char c : command) {
        if (c == 'F')
            out += quoted;
        else
            out += c;
    }
    return out;
}

class modify_delay : public session, public ::testing::WithParamInterface<bool> {
protected:
    // The files as they were before the daemon started, with times well in
    // the past, so that only what the writers did can look like a change.
    void prepare()
    {
        for (const modify_case& c : modify_cases) {
            if (c.before == nullptr)
                continue;
            std::string path = tree / c.name;
            std::ofstream(path, std::ios::binary) << c.before;
            timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
            utimensat(AT_FDCWD, path.c_str(), old_times, 0);
        }
        // The ctime of the preparation must lie beyond the clock margin.
        std::this_thread::sleep_for(100ms);
    }
};

TEST_P(modify_delay, judged_by_what_happened_to_the_file)
{
    bool delays = GetParam();
    prepare();
    start(channel::standard_error,
          delays ? std::vector<std::string>{"--create-delay", "2", "--modify-delay", "2"}
                 : std::vector<std::string>{});
    std::vector<std::string> expected;
    for (const modify_case& c : modify_cases) {
        shell(with_path(c.command, shell_quoted(tree / c.name)));
        // Without the delays every write is reported, even an open alone.
        if (c.reported_with_delays || !delays)
            expected.push_back(complaint(c.comm, tree / c.name, c.created));
    }
    sentinel();
    // The judgements of modifications are due before the sentinel's; give a
    // judgement in the same wake-up its turn.
    std::this_thread::sleep_for(200ms);
    std::vector<std::string> got = complaints();
    got.erase(std::remove(got.begin(), got.end(), sentinels[0]), got.end());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << daemon.stderr_text();
    stop();
}

INSTANTIATE_TEST_SUITE_P(delays, modify_delay, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("on") : std::string("off");
                         });

}  // namespace
}  // namespace analysis_test
