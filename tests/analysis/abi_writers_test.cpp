// Writers the watch rule must not miss: a program of the kernel's other ABI
// (i386 on this x86_64 kernel: Debian's busybox-static for i386, unpacked,
// not installed) and a file opened through openat2; an unnamed file made
// through openat2 is the safe way and draws nothing.
#include <fstream>

#include "child_process.h"
#include "watched_session.h"

namespace analysis_test {
namespace {

using abi_writers = session;

TEST_F(abi_writers, a_program_of_the_other_abi_is_seen)
{
    if (!kernel_is_x86_64())
        GTEST_SKIP() << "the other ABI's writer is an i386 program";
    const std::string busybox = i386_busybox();
    if (busybox.empty()) {
        if (quillward_test::running_in_ci())
            FAIL() << "no i386 busybox (scripts/install-deps.sh --cross adds i386)";
        GTEST_SKIP() << "no i386 busybox";
    }
    std::ofstream(tree / "appended") << "old\n";
    std::ofstream(tree / "truncated") << "old\n";
    start(channel::standard_error);

    const std::string bb = shell_quoted(busybox);
    shell(bb + " sh -c 'echo x > " + tree / "created" + "'");
    shell(bb + " sh -c 'echo y >> " + tree / "appended" + "'");
    shell(bb + " truncate -s 0 " + shell_quoted(tree / "truncated"));
    sentinel();
    EXPECT_EQ(complaints(), (std::vector<std::string>{
                                complaint("busybox", tree / "created", true),
                                complaint("busybox", tree / "appended", false),
                                complaint("busybox", tree / "truncated", false),
                                sentinels.back(),
                            }))
        << daemon.stderr_text();
    stop();
}

TEST_F(abi_writers, openat2_is_seen_and_its_unnamed_file_is_not)
{
    start(channel::standard_error);
    const std::string writer = QW_WRITER;
    shell(writer + " openat2 " + shell_quoted(tree / "two"));
    shell(writer + " openat2-tmpfile " + shell_quoted(tree.path()));
    sentinel();
    EXPECT_EQ(complaints(), (std::vector<std::string>{complaint("qw-writer", tree / "two", true),
                                                      sentinels.back()}))
        << daemon.stderr_text();
    stop();
}

}  // namespace
}  // namespace analysis_test
