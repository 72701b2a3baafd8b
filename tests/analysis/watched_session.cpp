#include "watched_session.h"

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

namespace {

constexpr const char* COMPLAINT_TAIL =
    " without using temporary file (will not complain about this file again, for a while)";

// Rules of earlier runs that were killed before they could delete them.
void delete_leftover_rules()
{
    const std::string marker = std::string("-F dir=") + WATCHED_PREFIX;
    for (const std::string& rule : quillward_test::list_audit_rules()) {
        std::size_t at = rule.find(marker);
        if (at == std::string::npos)
            continue;
        std::size_t start = at + std::strlen("-F dir=");
        std::size_t end = rule.find(' ', start);
        std::string dir = rule.substr(start, end == std::string::npos ? end : end - start);
        int r = quillward_test::delete_daemon_rule(dir);
        if (r < 0 && r != -ENOENT)
            ADD_FAILURE() << "leftover rule for " << dir << ": " << std::strerror(-r);
    }
}

}  // namespace

std::string channel_name(channel where)
{
    return where == channel::standard_error ? "standard_error" : "system_log";
}

watched_tree::watched_tree()
{
    std::string name = std::string(WATCHED_PREFIX) + "XXXXXX";
    if (mkdtemp(name.data()) != nullptr)
        path_ = name;
}

watched_tree::~watched_tree()
{
    if (!path_.empty())
        quillward_test::remove_tree(path_);
}

std::string complaint(const std::string& comm, const std::string& path, bool created)
{
    return comm + ": '" + path + "' " + (created ? "created" : "modified") + COMPLAINT_TAIL;
}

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

void session::SetUp()
{
    QUILLWARD_REQUIRE_KERNEL(kernel);
    delete_leftover_rules();
    ASSERT_FALSE(tree.path().empty()) << "mkdtemp: " << std::strerror(errno);
    kernel.delete_rule_at_end(tree.path());
}

void session::start(channel output, const std::vector<std::string>& options)
{
    where = output;
    std::vector<std::string> args;
    if (where == channel::standard_error)
        args.push_back("--debug");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(tree.path());
    ASSERT_TRUE(daemon.start(args)) << daemon.problem();
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
}

std::vector<std::string> session::complaints() const
{
    std::vector<std::string> lines;
    if (where == channel::standard_error) {
        // warnx: "quillward: " + the line, its own newline and one more.
        std::istringstream err(daemon.stderr_text());
        for (std::string line; std::getline(err, line);) {
            if (line.find(COMPLAINT_TAIL) == std::string::npos)
                continue;
            EXPECT_EQ(line.rfind("quillward: ", 0), 0u) << line;
            lines.push_back(line.substr(std::strlen("quillward: ")));
        }
        return lines;
    }
    for (const quillward_test::syslog_entry& entry : daemon.syslog().entries()) {
        if (entry.message.find(COMPLAINT_TAIL) == std::string::npos)
            continue;
        EXPECT_EQ(entry.severity, 2) << entry.raw;  // LOG_CRIT
        EXPECT_EQ(entry.facility, 1) << entry.raw;  // LOG_USER, the default
        EXPECT_EQ(entry.ident, "quillward") << entry.raw;
        std::string message = entry.message;
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        EXPECT_EQ(message.find('\n'), std::string::npos) << entry.raw;
        lines.push_back(message);
    }
    return lines;
}

bool session::wait_for_complaint(const std::string& line, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + quillward_test::scaled_timeout(timeout);
    for (;;) {
        for (const std::string& seen : complaints())
            if (seen == line)
                return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

void session::shell(const std::string& command)
{
    quillward_test::exit_result result = quillward_test::run_shell(command);
    EXPECT_TRUE(result.exited && result.code == 0) << command << ": " << result.describe();
}

void session::sentinel()
{
    std::string path = tree / ("sentinel" + std::to_string(sentinels.size() + 1));
    shell("echo sentinel > " + shell_quoted(path));
    std::string line = complaint("sh", path, true);
    EXPECT_TRUE(wait_for_complaint(line)) << "no complaint for the sentinel " << path << "\nstderr:\n"
                                          << daemon.stderr_text();
    sentinels.push_back(line);
}

void session::stop()
{
    quillward_test::exit_result end = daemon.stop(SIGTERM);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << "\n" << daemon.stderr_text();
}

}  // namespace analysis_test
