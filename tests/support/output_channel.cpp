/*
 * Reads the daemon's complaints back from whichever channel a test runs on and presents them in
 * one form, the bare text. complaints() takes a fresh snapshot of standard error or of the syslog
 * receiver's entries, checks the format with test expectations and strips the wrapping;
 * wait_for_complaint() calls it repeatedly until an exact match or the deadline. wait_for_line()
 * bypasses these checks and hands the search to the channel's own wait.
 */
#include "output_channel.h"

#include <sstream>
#include <thread>
#include <string_view>

#include "child_process.h"
#include "complaint_line.h"
#include "syslog_receiver.h"

namespace quillward_test {

namespace {

constexpr std::string_view STDERR_PREFIX = "quillward: ";

std::string without_newline(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool is_complaint_entry(const syslog_entry& entry)
{
    // Either sign is enough, so a complaint sent at the wrong severity is still picked up and
    // fails the check in complaints() instead of going unnoticed.
    return entry.severity == 2 || entry.message.find(COMPLAINT_TAIL) != std::string::npos;
}

}  // namespace

const char* channel_name(channel c)
{
    return c == channel::standard_error ? "standard_error" : "system_log";
}

std::string channel_test_name(const ::testing::TestParamInfo<channel>& info)
{
    return channel_name(info.param);
}

std::vector<std::string> channel_arguments(channel c)
{
    if (c == channel::standard_error)
        return {"--debug"};
    return {};
}

std::vector<std::string> complaints(const daemon_process& daemon, channel c)
{
    std::vector<std::string> found;
    if (c == channel::standard_error) {
        std::istringstream err(daemon.stderr_text());
        for (std::string line; std::getline(err, line);) {
            if (line.find(COMPLAINT_TAIL) == std::string::npos)
                continue;
            EXPECT_EQ(line.rfind(STDERR_PREFIX, 0), 0u) << line;
            // EXPECT_EQ does not stop the function, so the prefix is tested again before it is cut
            // off.
            if (line.rfind(STDERR_PREFIX, 0) == 0)
                found.push_back(line.substr(STDERR_PREFIX.size()));
        }
        return found;
    }
    for (const syslog_entry& entry : daemon.syslog().entries()) {
        if (!is_complaint_entry(entry))
            continue;
        EXPECT_EQ(entry.severity, 2) << entry.raw;  // LOG_CRIT
        EXPECT_EQ(entry.facility, 1) << entry.raw;  // LOG_USER, the default
        EXPECT_EQ(entry.ident, "quillward") << entry.raw;
        std::string message = without_newline(entry.message);
        EXPECT_EQ(message.find('\n'), std::string::npos) << entry.raw;
        found.push_back(message);
    }
    return found;
}

bool wait_for_complaint(const daemon_process& daemon, channel c, const std::string& text,
                        std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + scaled_timeout(timeout);
    for (;;) {
        for (const std::string& seen : complaints(daemon, c))
            if (seen == text)
                return true;
        // Checked after the scan, so even a zero timeout gets one look.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool wait_for_line(const daemon_process& daemon, channel c, const std::string& text, int severity,
                   std::chrono::milliseconds timeout)
{
    if (c == channel::standard_error)
        return daemon.wait_for_stderr(text, timeout);
    // The timeout goes to wait_for() as given, because wait_for() scales it itself.
    return daemon.syslog()
        .wait_for(
            [&](const syslog_entry& e) {
                return e.severity == severity && e.message.find(text) != std::string::npos;
            },
            timeout)
        .has_value();
}

}  // namespace quillward_test
