// The report over a fleet's collected journals: its time and peak memory
// over DEVICES devices' journals of COMPLAINTS complaints each, as a
// collector's systemd-journal-remote keeps them: one file per device, its
// default split by host, or with --one-file the devices' entries
// interleaved in one stream (split none), which it rotates into files of
// its own size.
//
//   quillward-bench-report --report PATH --journals DIR [--devices 1000]
//       [--complaints 1000] [--one-file] [--runs 3] [--jobs 8]
//
// The journal files are made once in DIR (kept for the next run; a run with
// other numbers makes them again): for each device the complaints of the
// daemon as journald records them (its trusted fields and the complaint's
// own, the same programs and files on every device as a fleet's image
// gives, with a file of each device's own), in the journal's export format,
// written into a journal file by systemd-journal-remote, as a collector
// writes what systemd-journal-upload sends it, so that the files are real
// journal files of real size. Then the report (PATH, quillward or
// quillward-report) runs RUNS times each as the table, the JSON and by
// device; printed: the least wall time and the peak resident size of each.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote";

struct options {
    std::string report, journals;
    int devices = 1000;
    int complaints = 1000;
    bool one_file = false;
    int runs = 3;
    int jobs = 8;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: quillward-bench-report --report PATH --journals DIR [--devices N] "
                         "[--complaints N] [--one-file] [--runs N] [--jobs N]\n");
    std::exit(2);
}

options parse(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--report")
            o.report = value();
        else if (a == "--journals")
            o.journals = value();
        else if (a == "--devices")
            o.devices = std::atoi(value().c_str());
        else if (a == "--complaints")
            o.complaints = std::atoi(value().c_str());
        else if (a == "--one-file")
            o.one_file = true;
        else if (a == "--runs")
            o.runs = std::atoi(value().c_str());
        else if (a == "--jobs")
            o.jobs = std::atoi(value().c_str());
        else
            usage();
    }
    if (o.report.empty() || o.journals.empty() || o.devices < 1 || o.complaints < 1 || o.runs < 1 ||
        o.jobs < 1)
        usage();
    return o;
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The programs and files of the fleet's image: each complaint names one of
// PROGRAMS executables and one of PATHS files, and every tenth a file of
// the device's own.
constexpr int PROGRAMS = 40;
constexpr int PATHS = 250;
constexpr std::uint64_t T0 = 1798192800ull * 1000000;  // 2026-12-25 10:00:00 UTC

// Device `device`'s complaints, `first` to `last` - 1, in the export format.
void write_device(std::FILE* out, int device, int first, int last)
{
    char machine[33], boot[33], host[32];
    std::snprintf(machine, sizeof machine, "%016x%016x", 0x5eedu, static_cast<unsigned>(device));
    std::snprintf(boot, sizeof boot, "%016x%016x", 0xb007u, static_cast<unsigned>(device));
    std::snprintf(host, sizeof host, "device-%05d", device);
    for (int i = first; i < last; ++i) {
        int program = (i * 7 + device) % PROGRAMS;
        char exe[64], comm[16], path[96];
        std::snprintf(exe, sizeof exe, "/usr/bin/program-%02d", program);
        std::snprintf(comm, sizeof comm, "program-%02d", program);
        if (i % 10 == 9)
            std::snprintf(path, sizeof path, "/var/lib/app/%s/state.json", host);
        else
            std::snprintf(path, sizeof path, "/etc/app/part-%03d/settings.conf", (i * 13 + program) % PATHS);
        const char* operation = i % 3 == 0 ? "created" : "modified";
        std::uint64_t usec = T0 + static_cast<std::uint64_t>(device) * 1000 +
                             static_cast<std::uint64_t>(i) * 60 * 1000000;
        std::fprintf(out,
                     "__REALTIME_TIMESTAMP=%llu\n__MONOTONIC_TIMESTAMP=%llu\n"
                     "_BOOT_ID=%s\n_MACHINE_ID=%s\n_HOSTNAME=%s\n_TRANSPORT=journal\n"
                     "_UID=0\n_GID=0\n_PID=412\n_COMM=quillward\n_EXE=/usr/sbin/quillward\n"
                     "_CMDLINE=/usr/sbin/quillward --create-delay=5 --modify-delay=5 /etc /var/lib\n"
                     "_CAP_EFFECTIVE=2040000004\n_SYSTEMD_CGROUP=/system.slice/quillward.service\n"
                     "_SYSTEMD_UNIT=quillward.service\n_SYSTEMD_SLICE=system.slice\n"
                     "_SYSTEMD_INVOCATION_ID=%s\n_SOURCE_REALTIME_TIMESTAMP=%llu\n"
                     "PRIORITY=2\nSYSLOG_FACILITY=1\nSYSLOG_IDENTIFIER=quillward\n"
                     "MESSAGE_ID=0ed1cdd229d54abf8f725bdbdd5461a4\n"
                     "MESSAGE=%s: '%s' %s without using temporary file (will not complain about "
                     "this file again, for a while)\n"
                     "QUILLWARD_PATH=%s\nQUILLWARD_OPERATION=%s\nQUILLWARD_COMM=%s\nQUILLWARD_EXE=%s\n"
                     "QUILLWARD_CMDLINE=%s --apply\nQUILLWARD_PID=%d\nQUILLWARD_PPID=1\nQUILLWARD_UID=0\n\n",
                     static_cast<unsigned long long>(usec),
                     static_cast<unsigned long long>(1000000 + static_cast<std::uint64_t>(i) * 60 * 1000000),
                     boot, machine, host, boot, static_cast<unsigned long long>(usec - 20), comm, path,
                     operation, path, operation, comm, exe, comm, 1000 + i);
    }
}

// Starts systemd-journal-remote writing `file` from a pipe; the pipe's
// writing end in `into`.
pid_t start_remote(const std::string& file, std::FILE*& into)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        close(ends[1]);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        std::string output = "--output=" + file;
        execl(JOURNAL_REMOTE, JOURNAL_REMOTE, output.c_str(), "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[0]);
    into = fdopen(ends[1], "w");
    return pid;
}

bool finish_remote(pid_t pid, std::FILE* into, const std::string& file)
{
    std::fclose(into);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // The file's room beyond its entries is allocated in steps of 8 MiB and
    // holds zeros: given back, so that a thousand files take what they hold.
    pid_t dig = fork();
    if (dig == 0) {
        execlp("fallocate", "fallocate", "--dig-holes", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return waitpid(dig, &status, 0) == dig && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string device_file(const options& o, int device)
{
    char name[64];
    std::snprintf(name, sizeof name, "/remote-device-%05d.journal", device);
    return o.journals + name;
}

// Makes the journal files unless a stamp says they are there for these
// numbers.
bool make_journals(const options& o)
{
    char wanted[128];
    std::snprintf(wanted, sizeof wanted, "devices=%d complaints=%d one-file=%d\n", o.devices,
                  o.complaints, o.one_file ? 1 : 0);
    std::string stamp = o.journals + "/made";
    if (std::FILE* f = std::fopen(stamp.c_str(), "r")) {
        char found[128] = "";
        bool same = std::fgets(found, sizeof found, f) != nullptr && std::strcmp(found, wanted) == 0;
        std::fclose(f);
        if (same)
            return true;
    }
    std::string clear = "rm -rf '" + o.journals + "' && mkdir -p '" + o.journals + "'";
    if (std::system(clear.c_str()) != 0)
        return false;
    double started = now();
    std::printf("making the journal files in %s ...\n", o.journals.c_str());
    std::fflush(stdout);
    if (o.one_file) {
        std::string file = o.journals + "/remote-all.journal";
        std::FILE* into = nullptr;
        pid_t pid = start_remote(file, into);
        if (pid < 0)
            return false;
        // Interleaved as a collector receives them: a slice of each device in turn.
        constexpr int SLICE = 10;
        for (int first = 0; first < o.complaints; first += SLICE)
            for (int d = 0; d < o.devices; ++d)
                write_device(into, d, first, first + SLICE < o.complaints ? first + SLICE : o.complaints);
        if (!finish_remote(pid, into, file))
            return false;
    } else {
        int running = 0;
        for (int d = 0; d < o.devices; ++d) {
            if (running == o.jobs) {
                int status = 0;
                if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    return false;
                --running;
            }
            pid_t worker = fork();
            if (worker == 0) {
                std::string file = device_file(o, d);
                std::FILE* into = nullptr;
                pid_t pid = start_remote(file, into);
                if (pid < 0)
                    _exit(1);
                write_device(into, d, 0, o.complaints);
                _exit(finish_remote(pid, into, file) ? 0 : 1);
            }
            ++running;
        }
        for (; running > 0; --running) {
            int status = 0;
            if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return false;
        }
    }
    std::FILE* f = std::fopen(stamp.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fputs(wanted, f);
    std::fclose(f);
    std::printf("made in %.1f s\n", now() - started);
    return true;
}

struct measured {
    double seconds = 0;
    long peak_kib = 0;
    long output_lines = 0;
    int status = -1;
};

// One run of the report with `extra` options, its output counted and dropped.
measured run_report(const options& o, const std::vector<const char*>& extra)
{
    int ends[2];
    measured m;
    if (pipe(ends) != 0)
        return m;
    double started = now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        std::vector<const char*> args = {o.report.c_str(), "--report", "--directory", o.journals.c_str()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(nullptr);
        execv(o.report.c_str(), const_cast<char* const*>(args.data()));
        _exit(127);
    }
    close(ends[1]);
    char buffer[65536];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        for (ssize_t i = 0; i < got; ++i)
            m.output_lines += buffer[i] == '\n';
    close(ends[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
        m.status = WEXITSTATUS(status);
    m.seconds = now() - started;
    m.peak_kib = usage.ru_maxrss;
    return m;
}

// The journal files in DIR and the bytes they take on disk.
long journal_bytes(const options& o, int& files)
{
    long total = 0;
    files = 0;
    DIR* directory = opendir(o.journals.c_str());
    if (directory == nullptr)
        return 0;
    while (dirent* found = readdir(directory)) {
        std::string name = found->d_name;
        struct stat s {};
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0 &&
            stat((o.journals + "/" + name).c_str(), &s) == 0) {
            total += static_cast<long>(s.st_blocks) * 512;
            ++files;
        }
    }
    closedir(directory);
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    options o = parse(argc, argv);
    if (access(JOURNAL_REMOTE, X_OK) != 0) {
        std::fprintf(stderr, "%s is missing (scripts/install-deps.sh --tests)\n", JOURNAL_REMOTE);
        return 1;
    }
    if (!make_journals(o)) {
        std::fprintf(stderr, "making the journal files failed\n");
        return 1;
    }
    int files = 0;
    long bytes = journal_bytes(o, files);
    std::printf("%ld complaints of %d devices, %s: %d journal files, %.0f MiB on disk\n",
                static_cast<long>(o.devices) * o.complaints, o.devices,
                o.one_file ? "one stream (split none; journal-remote rotates its file)"
                           : "a file per device (split by host)",
                files, static_cast<double>(bytes) / (1 << 20));
    struct shape {
        const char* name;
        std::vector<const char*> extra;
    } shapes[] = {{"table", {}}, {"json", {"--json"}}, {"by device", {"--by-device"}},
                  {"by device, json", {"--by-device", "--json"}}};
    for (const shape& s : shapes) {
        measured best;
        for (int r = 0; r < o.runs; ++r) {
            measured m = run_report(o, s.extra);
            if (m.status != 0) {
                std::fprintf(stderr, "the report (%s) ended with status %d\n", s.name, m.status);
                return 1;
            }
            if (r == 0 || m.seconds < best.seconds)
                best.seconds = m.seconds, best.output_lines = m.output_lines;
            if (m.peak_kib > best.peak_kib)
                best.peak_kib = m.peak_kib;
        }
        std::printf("report %-16s %7.2f s (least of %d), peak resident %7ld KiB, %ld lines, "
                    "%.2f us per complaint\n",
                    s.name, best.seconds, o.runs, best.peak_kib, best.output_lines,
                    best.seconds * 1e6 / (static_cast<double>(o.devices) * o.complaints));
    }
    return 0;
}
