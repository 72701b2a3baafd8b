/*
 * Follows a daemon that is not its child, so nothing can be waited for or piped: readiness,
 * complaints and the end are read from the pid file, the kernel's audit status and the logger's
 * file. run_booted drives the steps in order, polling through wait_until, while read_messages
 * passes the logger's lines through log_marker to find a complaint or print them. A daemon that
 * never gets ready skips the scenario and the final file, but the stop and the closing markers
 * still run, and a failed step stays recorded in the result.
 */
#include "booted_daemon.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "daemon_channels.h"
#include "kernel_status.h"
#include "markers.h"
#include "writers.h"

namespace {

constexpr int READY_TIMEOUT_MS = 60'000;
constexpr int COMPLAINT_TIMEOUT_MS = 60'000;
constexpr int POLL_MS = 100;

void sleep_ms(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0.
template <typename Condition>
bool wait_until(int timeout_ms, Condition condition)
{
    long long deadline = monotonic_ms() + timeout_ms;
    while (!condition()) {
        if (monotonic_ms() >= deadline)
            return false;
        sleep_ms(POLL_MS);
    }
    return true;
}

int exit_code_of(int status)
{
    // As a shell reports it: exit 3 gives 3, death by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_and_wait(pid_t child)
{
    int status = -1;
    // A failed fork's -1 must not reach waitpid, which would take it as "any child".
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return exit_code_of(status);
}

pid_t daemon_pid(const char* pid_file)
{
    std::ifstream in(pid_file);
    long pid = 0;
    // A file that is missing, empty or not a number gives -1, and the caller polls again.
    return in >> pid ? static_cast<pid_t>(pid) : -1;
}

// A line of busybox syslogd's file, "Mmm dd hh:mm:ss HOST FACILITY.PRIORITY
// IDENT: TEXT", as the marker of a system-log line that "run" prints:
// false for a line in another form.
bool log_marker(std::string_view line, std::string& marker_text, std::string& text)
{
    // "Mmm dd hh:mm:ss" is 15 characters, and the space after it makes 16.
    constexpr std::size_t timestamp_size = 16;
    if (line.size() <= timestamp_size)
        return false;
    line.remove_prefix(timestamp_size);
    std::size_t host_end = line.find(' ');
    if (host_end == std::string_view::npos)
        return false;
    line.remove_prefix(host_end + 1);
    std::size_t level_end = line.find(' ');
    std::size_t dot = line.find('.');
    // The dot must lie within the level word; one found only in the later text does not count.
    if (level_end == std::string_view::npos || dot == std::string_view::npos || dot > level_end)
        return false;
    std::string_view facility = line.substr(0, dot);
    std::string_view priority = line.substr(dot + 1, level_end - dot - 1);
    line.remove_prefix(level_end + 1);
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos)
        return false;
    std::string_view ident = line.substr(0, colon);
    // "quillward[812]" becomes "quillward", the form read_messages looks for.
    if (std::size_t bracket = ident.find('['); bracket != std::string_view::npos)
        ident = ident.substr(0, bracket);
    text = std::string(line.substr(colon + 2));
    // Facility user is 1, as "run" numbers it.
    marker_text = "pri=" + std::string(priority) + " facility=" +
                  (facility == "user" ? std::string("1") : std::string(facility)) +
                  " ident=" + std::string(ident) + " text=" + text;
    return true;
}

// The daemon's lines of the logger's file so far; `awaited` found among them.
bool read_messages(const boot_options& options, const std::string& awaited, bool print)
{
    // Each call reads the file from its start, so printing on every poll would repeat the lines.
    std::ifstream in(options.messages);
    bool seen = false;
    for (std::string line; std::getline(in, line);) {
        std::string marker_text;
        std::string text;
        if (!log_marker(line, marker_text, text) || marker_text.find(" ident=quillward ") == std::string::npos)
            continue;
        if (print)
            marker("log", "%s", marker_text.c_str());
        // The quotes keep a longer path that merely begins or ends with the awaited one from
        // matching.
        if (!awaited.empty() && text.find("'" + awaited + "'") != std::string::npos)
            seen = true;
    }
    return seen;
}

}  // namespace

int run_booted(const boot_options& options)
{
    set_marker_phase("boot");
    pid_t daemon = -1;
    kernel_audit_figures status;
    // A pid file left over or written early is not enough: the kernel must name the same pid.
    bool ready = wait_until(READY_TIMEOUT_MS, [&] {
        daemon = daemon_pid(options.pid_file);
        return daemon > 0 && kernel_audit_status(status) && status.pid == static_cast<unsigned>(daemon);
    });
    marker("ready", "pid=%d ready=%s", static_cast<int>(daemon), ready ? "yes" : "no");
    bool ok = ready;
    if (ready && options.scenario != nullptr) {
        int code = run_and_wait(start_scenario(options.scenario));
        marker("scenario", "script=%s status=%d", options.scenario, code);
        ok &= code == 0;
    }
    std::string final_path = std::string(options.watched) + "/zz-boot-after-scenario";
    if (ready) {
        bool seen = run_and_wait(start_file_creation(final_path.c_str())) == 0 &&
                    wait_until(COMPLAINT_TIMEOUT_MS,
                               [&] { return read_messages(options, final_path, false); });
        marker("final-file", "path=%s seen=%s", final_path.c_str(), seen ? "yes" : "no");
        ok &= seen;
    }

    // The stop as the init script makes it; only the daemon's orderly stop
    // switches auditing off and clears the receiver.
    pid_t stopper = fork();
    if (stopper == 0) {
        execl("/bin/sh", "sh", options.init_script, "stop", static_cast<char*>(nullptr));
        // _exit leaves the stdio buffers copied from the parent unflushed, and 127 counts as a
        // failed stop.
        _exit(127);
    }
    int stopped = run_and_wait(stopper);
    bool given_back = kernel_audit_status(status) && status.enabled == 0 && status.pid == 0;
    // Signal 0 only probes. The check is made once, so the script must return after the daemon's
    // end, not before.
    bool gone = daemon > 0 && kill(daemon, 0) != 0;
    marker("stopped", "script_status=%d auditing_off=%s daemon_gone=%s", stopped,
           given_back ? "yes" : "no", gone ? "yes" : "no");
    // Printed after the stop, so that lines logged while stopping are included.
    read_messages(options, "", true);
    int code = stopped == 0 && given_back && gone ? 0 : 1;
    marker("exit", "status=%d", code);
    ok &= code == 0;
    marker("end", "ok=%s", ok ? "yes" : "no");
    return ok ? 0 : 1;
}
