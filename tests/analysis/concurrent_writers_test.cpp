// Writers on several processors at once: the kernel interleaves the records of
// their calls, and every complaint must still name the process that wrote the
// file, with its own working directory.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "watched_session.h"

namespace analysis_test {
namespace {

using concurrent_writers = session;

// The test process, and the daemon and writers it forks, on at most two
// processors, as on a small device: there the kernel holds writers in its
// backlog wait between two records of a call while many other calls go
// through, whatever the size of the machine the test runs on.
class two_processors {
public:
    two_processors()
    {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0)
            return;
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        pinned_ = sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~two_processors()
    {
        if (pinned_)
            sched_setaffinity(0, sizeof saved_, &saved_);
    }
    two_processors(const two_processors&) = delete;
    two_processors& operator=(const two_processors&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

constexpr int WRITERS = 4;
constexpr int FILES_PER_WRITER = 400;

TEST_F(concurrent_writers, each_complaint_names_its_own_writer)
{
    // Copies of the shell under other names: the kernel reports the name of
    // the executable, so each writer is known by its own.
    std::string bin = tree / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    std::set<std::string> expected;
    std::string command;
    for (int w = 0; w < WRITERS; ++w) {
        std::string name = "writer" + std::to_string(w);
        std::filesystem::copy_file("/bin/sh", bin + "/" + name);
        ASSERT_EQ(chmod((bin + "/" + name).c_str(), 0755), 0);
        std::string dir = tree / name;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        // Relative names: the path is only right when joined to this writer's
        // own working directory.
        command += "(cd " + shell_quoted(dir) + " && " + shell_quoted(bin + "/" + name) +
                   " -c 'i=0; while [ $i -lt " + std::to_string(FILES_PER_WRITER) +
                   " ]; do echo x > f$i; i=$((i+1)); done') & ";
        for (int i = 0; i < FILES_PER_WRITER; ++i)
            expected.insert(complaint(name, dir + "/f" + std::to_string(i), true));
    }
    audit_status before{};
    ASSERT_EQ(quillward_test::query_audit_status(before), 0);
    {
        two_processors pinned;
        start(channel::system_log);
        shell(command + "wait");
    }
    sentinel();
    audit_status after{};
    ASSERT_EQ(quillward_test::query_audit_status(after), 0);
    // A record the kernel itself dropped (its socket queue to the daemon full
    // for too long on a loaded machine) can cost one call its complaint or
    // its process name; nothing else may.
    std::size_t lost = after.lost - before.lost;

    std::set<std::string> got;
    for (const std::string& line : complaints())
        if (line != sentinels[0])
            got.insert(line);
    std::size_t wrong = 0;
    std::string examples;
    for (const std::string& line : got)
        if (expected.count(line) == 0 && wrong++ < 5)
            examples += line + "\n";
    std::size_t right = got.size() - wrong;
    EXPECT_LE(wrong, lost) << "complaints that name another process or path, such as:\n" << examples;
    EXPECT_GE(right + lost, expected.size()) << "complaints missing; kernel lost count +" << lost;
    if (lost != 0)
        std::printf("kernel lost %zu records; %zu of %zu complaints right\n", lost, right, expected.size());
    stop();
}

}  // namespace
}  // namespace analysis_test
