// Writers on several processors at once: the kernel interleaves the records of
// their calls, and every complaint must still name the process that wrote the
// file, with its own working directory.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "watched_session.h"

namespace analysis_test {
namespace {

using concurrent_writers = session;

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
    start(channel::system_log);
    shell(command + "wait");
    sentinel();

    std::set<std::string> got;
    for (const std::string& line : complaints())
        if (line != sentinels[0])
            got.insert(line);
    std::size_t wrong = 0;
    std::string examples;
    for (const std::string& line : got)
        if (expected.count(line) == 0 && wrong++ < 5)
            examples += line + "\n";
    EXPECT_EQ(wrong, 0u) << "complaints that name another process or path, such as:\n" << examples;
    EXPECT_EQ(got.size(), expected.size());
    stop();
}

}  // namespace
}  // namespace analysis_test
