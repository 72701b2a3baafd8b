// Which write a complaint names where several calls open one file within the
// delays: a lock opened by one program and truncated by another (apt-get and
// dpkg) draws nothing; a file that its program creates and opens again with
// O_TRUNC is judged as that creation, renamed away (ssh-keygen's key under a
// random name) or left; an existing file truncated and renamed away stays a
// modification. With equal delays (the shape of the shipped 5 and 5) a
// reopened creation is judged at the open's later deadline; with a shorter
// modify delay at its own, where the open alone would have been judged first
// and said "modified".
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "watched_session.h"

namespace analysis_test {
namespace {

struct blame_case {
    const char* name;
    const char* file;     // below the tree
    const char* before;   // its content before the daemon starts; null: no file
    std::string command;  // {F}: the file's quoted path, {D}: the tree's, {B}: the i386 busybox
    const char* comm;     // the complaint's; null: none
    bool created = false;
};

const std::string writer = QW_WRITER;

const blame_case blame_cases[] = {
    // apt-get's O_RDWR|O_CREAT, never written, then dpkg's two O_TRUNC; the
    // lock stays empty.
    {"lock_opened_then_truncated_twice", "lock", "",
     writer + " open lock {F} && " + writer + " open lock-trunc {F} && " + writer +
         " open lock-trunc {F}",
     nullptr},
    // A random name without a capital letter, which does not look temporary.
    {"key_created_reopened_and_renamed_onto_the_key", "key.abcdefghij", nullptr,
     writer + " create-reopen {F} {D}/key", nullptr},
    {"created_reopened_and_left", "left", nullptr, writer + " create-reopen {F}", "qw-writer", true},
    {"created_and_reopened_by_the_other_abi", "busybox-file", nullptr,
     "{B} sh -c 'echo x > {F}; echo y > {F}'", "busybox", true},
    {"existing_truncated_and_renamed_away", "existing", "old\n",
     writer + " open trunc {F} && mv {F} {D}/existing-away", "qw-writer", false},
};

std::string filled_in(std::string command, const std::string& key, const std::string& value)
{
    for (std::size_t at = command.find(key); at != std::string::npos;
         at = command.find(key, at + value.size()))
        command.replace(at, key.size(), value);
    return command;
}

struct delays {
    const char* name;
    const char* create;
    const char* modify;
};

void PrintTo(const delays& d, std::ostream* out)
{
    *out << d.name;
}

class blamed_writer : public session, public ::testing::WithParamInterface<delays> {};

TEST_P(blamed_writer, complaints_name_the_write_that_made_the_change)
{
    std::string busybox;
    if (kernel_is_x86_64())
        busybox = i386_busybox();
    if (busybox.empty() && quillward_test::running_in_ci() && kernel_is_x86_64())
        FAIL() << "no i386 busybox (scripts/install-deps.sh --cross adds i386)";
    for (const blame_case& c : blame_cases) {
        if (c.before == nullptr)
            continue;
        std::string path = tree / c.file;
        std::ofstream(path, std::ios::binary) << c.before;
        timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
        utimensat(AT_FDCWD, path.c_str(), old_times, 0);
    }
    std::this_thread::sleep_for(100ms);  // the preparation's ctime beyond the clock margin
    start(channel::standard_error,
          {"--create-delay", GetParam().create, "--modify-delay", GetParam().modify});
    std::vector<std::string> expected;
    for (const blame_case& c : blame_cases) {
        bool needs_busybox = c.command.find("{B}") != std::string::npos;
        if (needs_busybox && busybox.empty())
            continue;  // not an x86_64 kernel, or outside CI without i386 packages
        std::string command = filled_in(c.command, "{F}", shell_quoted(tree / c.file));
        command = filled_in(command, "{D}", shell_quoted(tree.path()));
        shell(filled_in(command, "{B}", shell_quoted(busybox)));
        if (c.comm != nullptr)
            expected.push_back(complaint(c.comm, tree / c.file, c.created));
    }
    sentinel();
    std::this_thread::sleep_for(200ms);  // a judgement due with the sentinel's gets its turn
    std::vector<std::string> got = complaints();
    got.erase(std::remove(got.begin(), got.end(), sentinels[0]), got.end());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << daemon.stderr_text();
    stop();
}

INSTANTIATE_TEST_SUITE_P(delays, blamed_writer,
                         ::testing::Values(delays{"equal", "2", "2"},
                                           delays{"shorter_modify_delay", "2", "1"}),
                         [](const ::testing::TestParamInfo<delays>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace analysis_test
