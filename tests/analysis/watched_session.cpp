/*
 * Runs one end-to-end test against a live daemon: start launches it on the watched directory and
 * waits until it is ready, shell makes the writes, and complaints reads back what was reported.
 * The chosen output channel is kept in start, because the later reads look there. A sentinel write
 * comes after the writes under test, and stop ends the daemon and checks its exit.
 */
#include "watched_session.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "scratch_directory.h"
#include "syslog_receiver.h"

namespace analysis_test {

// Between single quotes the shell takes every byte literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Reuses a binary already unpacked below I386_ROOT, otherwise downloads and unpacks the package
// there; returns an empty string when that fails.
std::string i386_busybox()
{
    const std::string root = I386_ROOT;
    const std::string busybox = root + "/bin/busybox";
    if (access(busybox.c_str(), X_OK) == 0)
        return busybox;
    quillward_test::exit_result fetched = quillward_test::run_shell(
        "mkdir -p " + shell_quoted(root) + " && cd " + shell_quoted(root) +
        " && apt-get -q -o APT::Sandbox::User=root download busybox-static:i386 >/dev/null 2>&1"
        " && dpkg -x busybox-static_*_i386.deb .");
    if (!fetched.exited || fetched.code != 0 || access(busybox.c_str(), X_OK) != 0)
        return "";
    return busybox;
}

bool kernel_is_x86_64()
{
    utsname names{};
    return uname(&names) == 0 && std::strcmp(names.machine, "x86_64") == 0;
}

void session::SetUp()
{
    QUILLWARD_REQUIRE_KERNEL(kernel);
    ASSERT_TRUE(tree.ok()) << "mkdtemp: " << std::strerror(errno);
    kernel.delete_rule_at_end(tree.path());
}

void session::start(channel output, const std::vector<std::string>& options)
{
    where = output;
    std::vector<std::string> args = quillward_test::channel_arguments(where);
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(watched_directory());
    ASSERT_TRUE(daemon.start(args)) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
}

std::vector<std::string> session::complaints() const
{
    return quillward_test::complaints(daemon, where);
}

bool session::wait_for_complaint(const std::string& line, std::chrono::milliseconds timeout) const
{
    return quillward_test::wait_for_complaint(daemon, where, line, timeout);
}

void session::shell(const std::string& command)
{
    quillward_test::exit_result result = quillward_test::run_shell(command);
    EXPECT_TRUE(result.exited && result.code == 0) << command << ": " << result.describe();
}

// The number comes from the sentinels so far (sentinel1, then sentinel2), so each call creates a
// new file, as the expected "created" complaint needs.
void session::sentinel()
{
    std::string path = watched_directory() + "/sentinel" + std::to_string(sentinels.size() + 1);
    shell("echo sentinel > " + shell_quoted(path));
    std::string line = complaint("sh", path, true);
    EXPECT_TRUE(wait_for_complaint(line)) << "no complaint for the sentinel " << path << "\nstderr:\n"
                                          << daemon.stderr_text();
    // Kept even when the wait failed, so callers can still use sentinels.back().
    sentinels.push_back(line);
}

void session::stop()
{
    quillward_test::exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << "\n" << daemon.stderr_text();
}

}  // namespace analysis_test
