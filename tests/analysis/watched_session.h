// One end-to-end session: the kernel lock and clean state, a watched directory,
// the real daemon on it, and the complaints it writes, read from standard error
// (debug mode) or from the test's own system log (priority crit, identity
// quillward).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "complaint_line.h"
#include "kernel_audit.h"
#include "output_channel.h"
#include "scratch_directory.h"

namespace analysis_test {

using namespace std::chrono_literals;

using quillward_test::channel;
using quillward_test::complaint;

// Text for a shell command: the string in single quotes.
std::string shell_quoted(const std::string& text);

// A program of the kernel's other ABI: Debian's busybox-static for i386,
// unpacked below I386_ROOT on first use, not installed. Empty when it cannot
// be had (no i386 packages known to apt: scripts/install-deps.sh --cross
// adds the architecture).
std::string i386_busybox();

// Whether the kernel runs i386 programs beside its own: an x86_64 kernel.
bool kernel_is_x86_64();

class session : public ::testing::Test {
protected:
    // Declared first, destroyed last: the lock is held until the daemon is
    // gone and the kernel is clean again.
    quillward_test::kernel_session kernel;
    quillward_test::scratch_directory tree;  // no '.' in its path
    quillward_test::daemon_process daemon;
    channel where = channel::standard_error;
    // The directory watched and written below, when not the tree itself (set
    // before start(); its rule is the test's to register).
    std::string watched;
    const std::string& watched_directory() const { return watched.empty() ? tree.path() : watched; }

    void SetUp() override;

    // Starts the daemon on the watched directory with `options` and waits for READY=1; in
    // debug mode when `where` is standard_error.
    void start(channel output, const std::vector<std::string>& options = {});

    // The complaints so far on the session's channel (output_channel.h).
    std::vector<std::string> complaints() const;

    // Waits until `line` is among the complaints.
    bool wait_for_complaint(const std::string& line, std::chrono::milliseconds timeout = 10s) const;

    // Creates a new file in the watched directory by shell redirection and
    // waits for its complaint: once it is there, every write made before it
    // has been judged.
    void sentinel();
    std::vector<std::string> sentinels;  // the sentinel complaints, in order

    // A writer forked now (after READY), through /bin/sh -c; must succeed.
    void shell(const std::string& command);

    // Stops with SIGTERM; the daemon must exit 0.
    void stop();
};

}  // namespace analysis_test
