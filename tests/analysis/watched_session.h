// One end-to-end session: the kernel lock and clean state, a watched directory,
// the real daemon on it, and the complaints it writes, read from standard error
// (debug mode) or from the test's own system log (priority crit, identity
// quillward).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "kernel_audit.h"

namespace analysis_test {

using namespace std::chrono_literals;

// Where the daemon writes its complaints.
enum class channel { standard_error, system_log };

std::string channel_name(channel where);

inline void PrintTo(channel where, std::ostream* out)
{
    *out << channel_name(where);
}

// A watched tree of the test's own. Its path holds no '.', because the
// daemon's temporary-name test takes everything after the path's last dot as
// the extension, slashes included: below a directory such as
// "/tmp/x.AbCdEf" nearly every name looks temporary.
class watched_tree {
public:
    watched_tree();   // mkdtemp under WATCHED_PREFIX
    ~watched_tree();  // removed with everything in it
    watched_tree(const watched_tree&) = delete;
    watched_tree& operator=(const watched_tree&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline constexpr const char* WATCHED_PREFIX = "/tmp/quillward-analysis-";

// "COMM: 'PATH' WORD without using temporary file (...)", without the newline.
std::string complaint(const std::string& comm, const std::string& path, bool created);

// Text for a shell command: the string in single quotes.
std::string shell_quoted(const std::string& text);

class session : public ::testing::Test {
protected:
    // Declared first, destroyed last: the lock is held until the daemon is
    // gone and the kernel is clean again.
    quillward_test::kernel_session kernel;
    watched_tree tree;
    quillward_test::daemon_process daemon;
    channel where = channel::standard_error;

    void SetUp() override;

    // Starts the daemon on the tree with `options` and waits for READY=1; in
    // debug mode when `where` is standard_error.
    void start(channel output, const std::vector<std::string>& options = {});

    // The complaint lines so far, in order, without prefix and newline. In
    // the system log, every complaint is checked for priority crit, facility
    // user and identity quillward.
    std::vector<std::string> complaints() const;

    // Waits until `line` is among the complaints; the limit is stretched by
    // QUILLWARD_TIMEOUT_SCALE like the support library's own waits.
    bool wait_for_complaint(const std::string& line, std::chrono::milliseconds timeout = 10s) const;

    // Creates a new file by shell redirection and waits for its complaint:
    // once it is there, every write made before it has been judged.
    void sentinel();
    std::vector<std::string> sentinels;  // the sentinel complaints, in order

    // A writer forked now (after READY), through /bin/sh -c; must succeed.
    void shell(const std::string& command);

    // Stops with SIGTERM; the daemon must exit 0.
    void stop();
};

}  // namespace analysis_test
