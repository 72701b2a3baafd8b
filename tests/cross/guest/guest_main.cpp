// The guest's test program. "run" plays the service manager for one phase:
// it starts the daemon with a readiness socket of its own (and the system
// log's socket), forks the writers only after READY=1, waits until the
// complaint about a final file shows that every earlier record was read, and
// stops the daemon with SIGTERM. "call" is one writer through a named call.
#include <getopt.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon_channels.h"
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

struct run_options {
    const char* phase = "run";
    const char* notify_path = "/run/qw-notify";
    const char* log_path = nullptr;
    const char* scenario = nullptr;
    const char* watched = "/data";
    int events = 0;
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
               "                    [--watched DIR] [--events N] [--memory] -- DAEMON ARGS...\n"
               "       qw-guest call open|creat|openat|truncate|truncate64|excl|tmpfile PATH\n"
               "       qw-guest tick\n"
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
        case 'm': options.memory = true; break;
        default: return usage();
        }
    }
    if (optind >= argc)
        return usage();
    options.daemon_argv = argv + optind;
    return run_phase(options);
}
