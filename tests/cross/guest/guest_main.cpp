// The guest's test program. "run" plays the service manager for one phase:
// it starts the daemon with a readiness socket of its own (and the system
// log's socket), forks the writers only after READY=1, waits until the
// complaint about a final file shows that every earlier record was read, and
// stops the daemon with SIGTERM. With --stall it stops the daemon (SIGSTOP)
// under two writers, as a hung or starved daemon would be, and checks that no
// writer is held and that the daemon says how much the kernel dropped. "call"
// is one writer through a named call. "boot" does what "run" does for a
// daemon the guest's init started (booted_daemon.h).
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "booted_daemon.h"
#include "daemon_channels.h"
#include "kernel_status.h"
#include "markers.h"
#include "memory_figures.h"
#include "stall.h"
#include "writers.h"

namespace {

constexpr int READY_TIMEOUT_MS = 60'000;
constexpr int WRITER_TIMEOUT_MS = 120'000;
constexpr int COMPLAINT_TIMEOUT_MS = 60'000;
constexpr int STOP_TIMEOUT_MS = 30'000;
constexpr int SETTLE_MS = 300;  // room for a complaint that should not come
constexpr int STALL_LEAD_MS = 300;  // the writers' first records reach a running daemon
constexpr int HELD_LIMIT_MS = 100;  // the longest a writer's open may take in the stall
constexpr int LOSS_WARNING_TIMEOUT_MS = 15'000;
constexpr int STALL_LIMIT_MS = 30'000;  // the longest stall while the kernel has lost nothing
constexpr int STATUS_POLL_MS = 100;

struct run_options {
    const char* phase = "run";
    const char* notify_path = "/run/qw-notify";
    const char* log_path = nullptr;
    const char* scenario = nullptr;
    const char* watched = "/data";
    int events = 0;
    int stall_ms = 0;
    bool memory = false;
    char** daemon_argv = nullptr;
};

int exit_code_of(int status)
{
    if (status < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Creates `name` under the watched directory and waits for its complaint.
bool await_final_file(daemon_channels& channels, const run_options& options, const char* name)
{
    std::string path = std::string(options.watched) + "/zz-" + options.phase + "-" + name;
    channels.awaited = path;
    channels.awaited_seen = false;
    int status = wait_pumping(channels, start_file_creation(path.c_str()), WRITER_TIMEOUT_MS);
    bool seen = exit_code_of(status) == 0 &&
                pump_until(channels, COMPLAINT_TIMEOUT_MS, [&] { return channels.awaited_seen; });
    marker("final-file", "path=%s seen=%s", path.c_str(), seen ? "yes" : "no");
    channels.awaited.clear();
    return seen;
}

// Two writers open files without pause; the daemon is stopped from
// STALL_LEAD_MS on for options.stall_ms, and longer until the kernel has
// dropped records (its backlog full), so that the loss warning is shown;
// then the writers end and the daemon is continued. The final file is
// written only once the kernel's backlog has drained: while it is full the
// kernel drops that file's records too.
bool run_stall(daemon_channels& channels, const run_options& options, pid_t daemon)
{
    std::string directory = std::string(options.watched) + "/stall";
    mkdir(directory.c_str(), 0755);
    int warnings_before = channels.loss_warnings;
    unsigned long long dropped_before = channels.dropped;
    kernel_audit_figures before;
    bool ok = kernel_audit_status(before);
    pid_t writers[2];
    for (int i = 0; i < 2; ++i)
        writers[i] = start_timed_writer(directory.c_str(), i, STALL_LEAD_MS + STALL_LIMIT_MS,
                                        HELD_LIMIT_MS);
    pump_until(channels, STALL_LEAD_MS, [] { return false; });
    ok &= kill(daemon, SIGSTOP) == 0;
    long long stopped_at = monotonic_ms();
    kernel_audit_figures now = before;
    pump_until(channels, STALL_LIMIT_MS, [&] {
        if (monotonic_ms() - stopped_at < options.stall_ms)
            return false;
        pump_channels(channels, STATUS_POLL_MS);
        return !kernel_audit_status(now) || now.lost != before.lost;
    });
    for (pid_t writer : writers)
        if (writer > 0)
            kill(writer, SIGTERM);
    bool writers_ok = true;
    for (pid_t writer : writers)
        writers_ok &= exit_code_of(wait_pumping(channels, writer, WRITER_TIMEOUT_MS)) == 0;
    long long stopped_ms = monotonic_ms() - stopped_at;
    ok &= kernel_audit_status(now);
    std::uint32_t lost = now.lost - before.lost;
    ok &= kill(daemon, SIGCONT) == 0;
    bool drained = pump_until(channels, COMPLAINT_TIMEOUT_MS, [&] {
        pump_channels(channels, STATUS_POLL_MS);
        kernel_audit_figures queued;
        return kernel_audit_status(queued) && queued.backlog == 0;
    });
    ok &= drained && await_final_file(channels, options, "after-stall");
    bool warned = pump_until(channels, LOSS_WARNING_TIMEOUT_MS,
                             [&] { return channels.loss_warnings > warnings_before; });
    marker("stall",
           "stopped_ms=%lld writers_ok=%s kernel_lost=%u warned=%s dropped=%llu status_bytes=%zu",
           stopped_ms, writers_ok ? "yes" : "no", lost, warned ? "yes" : "no",
           channels.dropped - dropped_before, before.reply_size);
    return ok && writers_ok && lost != 0 && warned;
}

bool run_writers(daemon_channels& channels, const run_options& options, pid_t daemon)
{
    bool ok = true;
    if (options.memory)
        ok &= report_memory(daemon, "startup");
    if (options.scenario != nullptr) {
        int status = exit_code_of(
            wait_pumping(channels, start_scenario(options.scenario), WRITER_TIMEOUT_MS));
        marker("scenario", "script=%s status=%d", options.scenario, status);
        ok &= status == 0;
    }
    ok &= await_final_file(channels, options, "after-scenario");
    if (options.stall_ms > 0)
        ok &= run_stall(channels, options, daemon);
    if (options.events > 0) {
        std::string directory = std::string(options.watched) + "/cycle";
        long long start = monotonic_ms();
        int status = exit_code_of(wait_pumping(
            channels, start_write_events(directory.c_str(), options.events), WRITER_TIMEOUT_MS));
        ok &= status == 0 && await_final_file(channels, options, "after-events");
        marker("events", "count=%d status=%d ms=%lld", options.events, status,
               monotonic_ms() - start);
        if (options.memory) {
            std::string when = "after-" + std::to_string(options.events) + "-events";
            ok &= report_memory(daemon, when.c_str());
        }
    }
    pump_until(channels, SETTLE_MS, [] { return false; });
    return ok;
}

int run_phase(const run_options& options)
{
    set_marker_phase(options.phase);
    daemon_channels channels;
    if (!open_channels(channels, options.notify_path, options.log_path)) {
        marker("fail", "what=sockets errno=%s", std::strerror(errno));
        return 1;
    }
    pid_t daemon = start_daemon(channels, options.notify_path, options.daemon_argv);
    if (daemon < 0) {
        marker("fail", "what=start errno=%s", std::strerror(errno));
        return 1;
    }
    bool ok = pump_until(channels, READY_TIMEOUT_MS, [&] { return channels.ready; });
    marker("ready", "pid=%d ready=%s", static_cast<int>(daemon), ok ? "yes" : "no");
    if (ok)
        ok = run_writers(channels, options, daemon);

    kill(daemon, SIGTERM);
    int status = exit_code_of(wait_pumping(channels, daemon, STOP_TIMEOUT_MS));
    if (status < 0) {
        kill(daemon, SIGKILL);
        waitpid(daemon, nullptr, 0);
    }
    pump_until(channels, STOP_TIMEOUT_MS,
               [&] { return !channels.out.valid() && !channels.err.valid(); });
    marker("exit", "status=%d", status);
    ok &= status == 0;
    marker("end", "ok=%s", ok ? "yes" : "no");
    return ok ? 0 : 1;
}

int usage()
{
    std::fputs("usage: qw-guest run --phase NAME [--log PATH] [--notify PATH] [--scenario FILE]\n"
               "                    [--watched DIR] [--events N] [--stall MS] [--memory]\n"
               "                    -- DAEMON ARGS...\n"
               "       qw-guest call open|creat|openat|truncate|truncate64|excl|tmpfile PATH\n"
               "       qw-guest tick\n"
               "       qw-guest boot SCENARIO\n"
               "       qw-guest stall DIRECTORY -- DAEMON ARGS...\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "call") == 0)
        return call_writer(argv[2], argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "stall") == 0 && std::strcmp(argv[3], "--") == 0)
        return run_stall(argv[2], argv + 4);
    if (argc == 3 && std::strcmp(argv[1], "boot") == 0) {
        boot_options options;
        options.scenario = argv[2];
        return run_booted(options);
    }
    if (argc == 2 && std::strcmp(argv[1], "tick") == 0) {
        // The kernel's tick as the daemon reads it, for the backlog wait.
        timespec tick{};
        clock_getres(CLOCK_MONOTONIC_COARSE, &tick);
        std::printf("%ld\n", tick.tv_nsec);
        return 0;
    }
    if (argc < 2 || std::strcmp(argv[1], "run") != 0)
        return usage();

    run_options options;
    const option long_options[] = {
        {"phase", required_argument, nullptr, 'p'},
        {"notify", required_argument, nullptr, 'n'},
        {"log", required_argument, nullptr, 'l'},
        {"scenario", required_argument, nullptr, 's'},
        {"watched", required_argument, nullptr, 'w'},
        {"events", required_argument, nullptr, 'e'},
        {"stall", required_argument, nullptr, 't'},
        {"memory", no_argument, nullptr, 'm'},
        {nullptr, 0, nullptr, 0},
    };
    optind = 2;
    for (int c; (c = getopt_long(argc, argv, "+", long_options, nullptr)) != -1;) {
        switch (c) {
        case 'p': options.phase = optarg; break;
        case 'n': options.notify_path = optarg; break;
        case 'l': options.log_path = optarg; break;
        case 's': options.scenario = optarg; break;
        case 'w': options.watched = optarg; break;
        case 'e': options.events = std::atoi(optarg); break;
        case 't': options.stall_ms = std::atoi(optarg); break;
        case 'm': options.memory = true; break;
        default: return usage();
        }
    }
    if (optind >= argc)
        return usage();
    options.daemon_argv = argv + optind;
    return run_phase(options);
}
