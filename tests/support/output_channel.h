// The two ways the daemon's lines reach a test: standard error in debug mode,
// the runner's own /dev/log otherwise. One type for every test that runs on
// either, with the complaints read back from it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "daemon_process.h"

namespace quillward_test {

enum class channel { standard_error, system_log };

// "standard_error", "system_log": in test names and failure messages.
const char* channel_name(channel c);

inline void PrintTo(channel c, std::ostream* out)
{
    *out << channel_name(c);
}

// For INSTANTIATE_TEST_SUITE_P over channels.
std::string channel_test_name(const ::testing::TestParamInfo<channel>& info);

// "--debug" for standard error, nothing for the system log.
std::vector<std::string> channel_arguments(channel c);

// Every complaint so far, in order, without prefix and newline: on standard
// error the lines that carry the complaint's tail, in the system log the
// entries that do or that are at crit. Each is checked (a test failure
// otherwise): on standard error it starts with "quillward: "; in the system
// log it is at crit, facility user, identity quillward, and one line.
std::vector<std::string> complaints(const daemon_process& daemon, channel c);

// Waits for the complaint `text` (exact, whole line; at crit in the system
// log). Stretched by QUILLWARD_TIMEOUT_SCALE like every wait on the daemon.
bool wait_for_complaint(const daemon_process& daemon, channel c, const std::string& text,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits for a line containing `text`: anywhere on standard error, or in the
// system log at `severity`.
bool wait_for_line(const daemon_process& daemon, channel c, const std::string& text, int severity,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quillward_test
