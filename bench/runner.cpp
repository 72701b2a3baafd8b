// One measured run of the benchmark: under the machine-wide audit lock, start
// one receiver, fork the writers once it is ready, wait until it has taken in
// every record, take the figures, stop it and give the kernel its audit state
// back. Prints one line of key=value figures.
//
//   quillward-bench-run --receiver floor|floor-log|quillward|quillward-beside|auditd|auditd-noflush
//       --mode distinct|cycle11|cycle10 --writers W --count N --fs tmpfs|disk
//       --scratch DIR --quillward PATH --floor PATH [--time-limit SECONDS]
//       [--channel syslog|stderr] [--backlog LIMIT:WAIT_TICKS]
// The channel is that of the lines of quillward (stderr: --debug) and of the
// floor + log: datagrams to the run's system-log receiver at /dev/log, or
// standard error into a pipe that the run reads, as the journal reads a
// service's standard error. quillward-beside is the daemon beside auditd,
// which is the kernel's receiver: quillward reads the multicast copy.
//   quillward-bench-run --restore       auditing off and no receiver, under the lock
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audit_state.h"
#include "common/unique_fd.h"
#include "load.h"
#include "now_seconds.h"
#include "proc_files.h"

namespace {

volatile sig_atomic_t interrupted = 0;
extern "C" void note_interrupt(int)
{
    interrupted = 1;
}

// The kernel's settings of every run: its defaults, a backlog of 64 records
// and a backlog wait of 60 s, in ticks (the coarse clock's resolution is one
// tick); the settings found are given back after the run.
constexpr unsigned run_backlog_limit = 64;
unsigned run_backlog_wait_time()
{
    timespec tick{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &tick) < 0 || tick.tv_sec != 0 || tick.tv_nsec <= 0)
        return 15000;
    return static_cast<unsigned>(60'000'000'000LL / tick.tv_nsec);
}

struct options {
    std::string receiver, mode_name, fs = "tmpfs", scratch, quillward, floor;
    std::string channel = "syslog";
    int writers = 1;
    long count = 200000;
    double time_limit = 300;
    // The run's backlog limit and wait (ticks) instead of the kernel's
    // defaults, for the receivers that keep the run's settings: the floor
    // under the daemon's own settings, say. 0: the defaults.
    unsigned backlog_limit = 0, backlog_wait_time = 0;
};

// What the cleanup has to undo, in reverse order of set-up.
struct run_state {
    audit_status found{};
    bool have_found = false;
    std::string watched;      // the watched directory
    std::string mount_point;  // the private tmpfs, when there is one
    pid_t receiver = -1;
    pid_t beside = -1;  // auditd, when quillward runs beside it
    bool auditctl_rule = false;
};
run_state state;

const char* const auditctl_rule_args[] = {"-S", "open,creat,truncate,ftruncate,openat",
                                          "-F", nullptr, "-F", "perm=w"};

void say(const char* format, const std::string& what)
{
    std::fprintf(stderr, "quillward-bench-run: ");
    std::fprintf(stderr, format, what.c_str());
    std::fprintf(stderr, "\n");
}

using quillward_test::now_seconds;

void sleep_ms(int ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// Runs a program; its output goes to `output` when one is given.
int run_command(const std::vector<std::string>& args, const std::string& output = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!output.empty()) {
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> auditctl(const char* op)
{
    std::vector<std::string> args = {"auditctl", op, "always,exit"};
    for (const char* a : auditctl_rule_args)
        args.push_back(a != nullptr ? a : "dir=" + state.watched);
    return args;
}

// utime + stime of a process, in microseconds.
double cpu_microseconds(pid_t pid)
{
    std::vector<std::string> fields = quillward_test::proc_stat_fields(pid);
    if (fields.size() < 13)
        return -1;
    double utime = std::atof(fields[11].c_str());  // the file's fields 14 and 15
    double stime = std::atof(fields[12].c_str());
    return (utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct memory_figures {
    long rss_kb = -1, private_kb = -1;
};

memory_figures memory_of(pid_t pid)
{
    memory_figures m;
    m.rss_kb = quillward_test::proc_kb_field(pid, "smaps_rollup", "Rss:");
    long clean = quillward_test::proc_kb_field(pid, "smaps_rollup", "Private_Clean:");
    long dirty = quillward_test::proc_kb_field(pid, "smaps_rollup", "Private_Dirty:");
    m.private_kb = (clean > 0 ? clean : 0) + (dirty > 0 ? dirty : 0);
    return m;
}

// Bytes waiting in a process's audit netlink sockets (protocol 9), -1 if none
// found: the first by its port (the pid), the others, such as the multicast
// socket beside another receiver, by their inodes.
long netlink_queue(pid_t pid)
{
    std::vector<std::string> inodes;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fds.c_str())) {
        while (dirent* entry = readdir(dir)) {
            char target[64];
            ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n > 9 && std::string_view(target, 8) == "socket:[")
                inodes.emplace_back(target + 8, static_cast<std::size_t>(n) - 9);
        }
        closedir(dir);
    }
    std::ifstream in("/proc/net/netlink");
    std::string line;
    std::getline(in, line);
    long total = -1;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sk, groups, inode, field;
        int protocol;
        long port, rmem;
        if (!(f >> sk >> protocol >> port >> groups >> rmem) || protocol != NETLINK_AUDIT)
            continue;
        for (int i = 0; i < 6 && f >> field; ++i)  // wmem cb refcnt drops inode
            inode = field;
        bool ours = port == pid;
        for (const std::string& owned : inodes)
            ours = ours || owned == inode;
        if (ours)
            total = (total < 0 ? 0 : total) + rmem;
    }
    return total;
}

// The system-log receiver the daemon finds at /dev/log, or the pipe its
// standard error goes to: counts complaints.
struct log_sink {
    unique_fd fd;
    std::string path;
    std::atomic<long> datagrams{0}, complaints{0};
    // The daemon's loss warnings: records the kernel dropped, events the
    // multicast copy missed; the numbers they give, added up.
    std::atomic<long> dropped_warned{0}, missed_warned{0};
    std::atomic<bool> stop{false};
    std::thread reader;
    std::string sample;  // the first datagram or line, as received
    bool is_pipe = false;

    // Returns the pipe's write end, for the receiver's standard error.
    unique_fd open_pipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) < 0)
            return unique_fd();
        fd.reset(ends[0]);
        is_pipe = true;
        fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        reader = std::thread([this] { read_lines(); });
        return unique_fd(ends[1]);
    }
    // Whole lines, however the reads cut them; ends when every writer is gone.
    void read_lines()
    {
        static char buffer[1 << 16];
        std::string partial;
        for (;;) {
            ssize_t n = read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                std::string_view line(partial.data() + start, end - start);
                if (datagrams++ == 0)
                    sample = line;
                if (line.find("without using temporary file") != std::string_view::npos)
                    ++complaints;
                else
                    count_warning(line);
            }
            partial.erase(0, start);
        }
    }

    void count_warning(std::string_view line)
    {
        for (auto [text, total] : {std::pair{std::string_view("kernel dropped "), &dropped_warned},
                                   std::pair{std::string_view("multicast copy missed "),
                                             &missed_warned}}) {
            std::size_t at = line.find(text);
            if (at != std::string_view::npos)
                *total += std::atol(std::string(line.substr(at + text.size(), 20)).c_str());
        }
    }

    bool open_at(const std::string& where)
    {
        path = where;
        unlink(path.c_str());
        fd.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        int size = 8 << 20;
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
            return false;
        reader = std::thread([this] { read_all(); });
        return true;
    }
    // Blocking receives, so that a complaint finds the reader as soon as the
    // kernel can wake it; a datagram from the run itself ends the reading.
    void read_all()
    {
        static char buffer[1 << 17];
        for (;;) {
            ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
            if (stop)
                return;
            if (n <= 0)
                continue;
            if (datagrams++ == 0)
                sample.assign(buffer, static_cast<std::size_t>(n));
            if (memmem(buffer, static_cast<std::size_t>(n), "without using temporary file", 28))
                ++complaints;
            else
                count_warning(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
    ~log_sink() { close_down(); }
    void close_down()
    {
        if (is_pipe) {
            if (reader.joinable())
                reader.join();  // the receiver has ended: the pipe is at its end
            return;
        }
        if (reader.joinable()) {
            stop = true;
            unique_fd self(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            sendto(self.get(), "", 0, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
            reader.join();
        }
        unlink(path.c_str());
    }
};

// A readiness socket of the run's own, for sd_notify.
unique_fd notify_socket(const std::string& path)
{
    unlink(path.c_str());
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        fd.reset();
    return fd;
}

bool wait_ready(int notify_fd, pid_t child)
{
    char text[256];
    for (double deadline = now_seconds() + 30; now_seconds() < deadline && !interrupted;) {
        if (waitpid(child, nullptr, WNOHANG) == child) {
            state.receiver = -1;
            return false;
        }
        pollfd waiting{notify_fd, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        ssize_t n = recv(notify_fd, text, sizeof text - 1, 0);
        if (n > 0) {
            text[n] = '\0';
            if (std::strstr(text, "READY=1") != nullptr)
                return true;
        }
    }
    return false;
}

bool wait_registered(pid_t child)
{
    for (double deadline = now_seconds() + 30; now_seconds() < deadline && !interrupted;) {
        audit_status s;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            state.receiver = -1;
            return false;
        }
        if (quillward_test::query_audit_status(s) == 0 && static_cast<pid_t>(s.pid) == child)
            return true;
        sleep_ms(20);
    }
    return false;
}

void redirect_output(const std::string& file)
{
    int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
}

// The run's own receiver at /dev/log, in a mount namespace of the calling
// process's own: the machine itself has no /dev/log and gets none.
void private_dev_log(const std::string& log_path, const std::string& overlay)
{
    std::string upper = overlay + "/upper", work = overlay + "/work";
    mkdir(overlay.c_str(), 0700);
    mkdir(upper.c_str(), 0755);
    mkdir(work.c_str(), 0700);
    std::string data = "lowerdir=/dev,upperdir=" + upper + ",workdir=" + work;
    if (unshare(CLONE_NEWNS) < 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
        mount("overlay", "/dev", "overlay", 0, data.c_str()) < 0) {
        std::perror("quillward-bench-run: private /dev");
        _exit(126);
    }
    int target = open("/dev/log", O_CREAT | O_WRONLY, 0644);
    if (target < 0 || mount(log_path.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) < 0) {
        std::perror("quillward-bench-run: /dev/log");
        _exit(126);
    }
    close(target);
}

// The daemon as a user runs it: to the system log, or in debug mode with its
// standard error on `error_fd`.
[[noreturn]] void exec_quillward(const options& o, const std::string& log_path,
                                 const std::string& overlay, int error_fd)
{
    redirect_output(o.scratch + "/quillward.out");
    if (o.channel == "stderr") {
        dup2(error_fd, 2);
        execl(o.quillward.c_str(), "quillward", "--debug", state.watched.c_str(),
              static_cast<char*>(nullptr));
    } else {
        private_dev_log(log_path, overlay);
        execl(o.quillward.c_str(), "quillward", state.watched.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
}

bool write_auditd_config(const std::string& dir, bool flush)
{
    std::ifstream in("/etc/audit/auditd.conf");
    std::ofstream out(dir + "/auditd.conf");
    std::string line;
    std::map<std::string, std::string> replaced = {
        {"log_file", dir + "/audit.log"},
        {"plugin_dir", dir + "/plugins.d"},
    };
    if (!flush)
        replaced["flush"] = "NONE";
    while (std::getline(in, line)) {
        std::string key = line.substr(0, line.find_first_of(" =\t"));
        auto hit = replaced.find(key);
        if (hit != replaced.end()) {
            out << key << " = " << hit->second << "\n";
            replaced.erase(hit);
        } else {
            out << line << "\n";
        }
    }
    for (auto& [key, value] : replaced)
        out << key << " = " << value << "\n";
    out.close();
    chmod((dir + "/auditd.conf").c_str(), 0640);
    return mkdir((dir + "/plugins.d").c_str(), 0750) == 0 || errno == EEXIST;
}

// The standard audit daemon in the foreground, with its own /run so that its
// pid file stays private.
[[noreturn]] void exec_auditd(const std::string& dir)
{
    redirect_output(dir + "/auditd.out");
    if (unshare(CLONE_NEWNS) < 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") < 0) {
        std::perror("quillward-bench-run: private /run");
        _exit(126);
    }
    execl("/usr/sbin/auditd", "auditd", "-n", "-c", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

void stop_process(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (double deadline = now_seconds() + 20; now_seconds() < deadline;) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        sleep_ms(20);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// The measured receiver first; auditd, when quillward ran beside it, after.
void stop_receiver()
{
    stop_process(state.receiver);
    stop_process(state.beside);
}

// Undoes whatever the run set up; safe to call at any point and twice.
bool clean_up()
{
    bool ok = true;
    stop_receiver();
    if (state.auditctl_rule) {
        run_command(auditctl("-d"), "/dev/null");
        state.auditctl_rule = false;
    }
    if (!state.watched.empty())
        remove_watch_rule(state.watched);  // the daemon leaves its rule installed
    if (state.have_found) {
        ok = restore_audit_status(state.found);
        audit_status now{};
        ok = ok && quillward_test::query_audit_status(now) == 0 && now.enabled == 0 && now.pid == 0 &&
             now.backlog_limit == state.found.backlog_limit &&
             now.backlog_wait_time == state.found.backlog_wait_time &&
             now.rate_limit == state.found.rate_limit;
        if (!ok)
            say("%s", "could not restore the kernel's audit state");
        state.have_found = false;
    }
    if (!state.mount_point.empty()) {
        umount2(state.mount_point.c_str(), MNT_DETACH);
        rmdir(state.mount_point.c_str());
        state.mount_point.clear();
    } else if (!state.watched.empty()) {
        run_command({"rm", "-rf", state.watched});
    }
    state.watched.clear();
    return ok;
}

bool parse(int argc, char** argv, options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--receiver") o.receiver = value;
        else if (key == "--mode") o.mode_name = value;
        else if (key == "--writers") o.writers = std::atoi(value.c_str());
        else if (key == "--count") o.count = std::atol(value.c_str());
        else if (key == "--fs") o.fs = value;
        else if (key == "--scratch") o.scratch = value;
        else if (key == "--quillward") o.quillward = value;
        else if (key == "--floor") o.floor = value;
        else if (key == "--time-limit") o.time_limit = std::atof(value.c_str());
        else if (key == "--channel") o.channel = value;
        else if (key == "--backlog") {
            if (std::sscanf(value.c_str(), "%u:%u", &o.backlog_limit, &o.backlog_wait_time) != 2 ||
                o.backlog_limit == 0)
                return false;
        }
        else return false;
    }
    return !o.receiver.empty() && !o.mode_name.empty() && !o.scratch.empty() && o.writers > 0 &&
           o.count > 0 && (o.channel == "syslog" || o.channel == "stderr");
}

int fail(const std::string& what)
{
    say("%s", what);
    clean_up();
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    struct sigaction action{};
    action.sa_handler = note_interrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    if (argc == 2 && std::string(argv[1]) == "--restore") {
        audit_status found{};
        if (!take_audit_lock() || quillward_test::query_audit_status(found) != 0)
            return 1;
        return restore_audit_status(found) ? 0 : 1;
    }

    options o;
    load_mode mode;
    if (!parse(argc, argv, o) || !parse_load_mode(o.mode_name, mode)) {
        std::fprintf(stderr, "usage: see the comment at the top of bench/runner.cpp\n");
        return 2;
    }
    char* scratch = realpath(o.scratch.c_str(), nullptr);
    if (scratch == nullptr)
        return fail("no scratch directory " + o.scratch);
    o.scratch = scratch;
    std::free(scratch);

    if (!take_audit_lock())
        return fail("cannot take the audit lock");
    if (quillward_test::query_audit_status(state.found) != 0)
        return fail("AUDIT_GET failed");
    if (state.found.pid != 0)
        return fail("another audit receiver is registered; not touching it");
    state.have_found = true;
    // Every run under the same kernel settings, whatever another user of the
    // machine left behind: the backlog limit decides when writers are held
    // and when records are dropped.
    audit_status pinned = state.found;
    pinned.backlog_limit = o.backlog_limit ? o.backlog_limit : run_backlog_limit;
    pinned.backlog_wait_time = o.backlog_limit ? o.backlog_wait_time : run_backlog_wait_time();
    if (!restore_audit_status(pinned))
        return fail("cannot set the backlog limit and wait time for the run");

    // The watched directory, on a tmpfs private to this run, or on the disk.
    if (unshare(CLONE_NEWNS) < 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        return fail("cannot make a private mount namespace");
    std::string tag = std::to_string(getpid());
    if (o.fs == "tmpfs") {
        state.mount_point = o.scratch + "/tmpfs-" + tag;
        mkdir(state.mount_point.c_str(), 0755);
        if (mount("tmpfs", state.mount_point.c_str(), "tmpfs", 0, "mode=0755") < 0)
            return fail("cannot mount a tmpfs");
        state.watched = state.mount_point + "/watched";
    } else {
        state.watched = o.scratch + "/watched-" + tag;
    }
    if (mkdir(state.watched.c_str(), 0755) < 0)
        return fail("cannot make " + state.watched);

    log_sink sink;
    unique_fd notify;
    int floor_output[2] = {-1, -1};
    std::string notify_path = o.scratch + "/notify-" + tag + ".sock";
    bool is_floor = o.receiver == "floor" || o.receiver == "floor-log";
    bool beside = o.receiver == "quillward-beside";
    bool is_quillward = o.receiver == "quillward" || beside;
    bool logs = o.receiver == "floor-log" || is_quillward;
    if (is_floor || is_quillward) {
        notify = notify_socket(notify_path);
        if (!notify.valid())
            return fail("cannot bind " + notify_path);
        setenv("NOTIFY_SOCKET", notify_path.c_str(), 1);
    }
    unique_fd error_pipe;
    if (logs && o.channel == "stderr") {
        error_pipe = sink.open_pipe();
        if (!error_pipe.valid())
            return fail("cannot make the standard-error pipe");
    } else if (logs && !sink.open_at(o.scratch + "/log-" + tag + ".sock")) {
        return fail("cannot bind the system-log receiver");
    }
    std::string auditd_dir = o.scratch + "/auditd-" + tag;
    bool is_auditd = o.receiver == "auditd" || o.receiver == "auditd-noflush";
    if (is_auditd || beside) {
        mkdir(auditd_dir.c_str(), 0750);
        if (!write_auditd_config(auditd_dir, o.receiver != "auditd-noflush"))
            return fail("cannot write the auditd configuration");
    }
    if (beside) {
        // auditd takes the kernel's receiver slot first, with the kernel's
        // settings of the run; quillward then reads the multicast copy.
        state.beside = fork();
        if (state.beside == 0)
            exec_auditd(auditd_dir);
        if (state.beside < 0 || !wait_registered(state.beside))
            return fail("auditd did not become the receiver");
    }
    if (o.receiver == "floor" && pipe2(floor_output, O_CLOEXEC) < 0)
        return fail("pipe");

    pid_t child = fork();
    if (child == 0) {
        if (o.receiver == "floor") {
            dup2(floor_output[1], 1);
            execl(o.floor.c_str(), "quillward-bench-floor", state.watched.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (o.receiver == "floor-log") {
            // Standard output as the daemon's: a file, which on the standard
            // streams takes each report's fields line.
            redirect_output(o.scratch + "/floor-log.out");
            if (o.channel == "stderr")
                dup2(error_pipe.get(), 2);
            else
                private_dev_log(sink.path, o.scratch + "/dev-" + tag);
            execl(o.floor.c_str(), "quillward-bench-floor", state.watched.c_str(), "--log",
                  o.channel.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (is_quillward)
            exec_quillward(o, sink.path, o.scratch + "/dev-" + tag, error_pipe.get());
        if (is_auditd)
            exec_auditd(auditd_dir);
        _exit(127);
    }
    if (child < 0)
        return fail("fork");
    state.receiver = child;
    if (floor_output[1] >= 0)
        close(floor_output[1]);
    error_pipe.reset();  // the receiver holds the only write end
    unsetenv("NOTIFY_SOCKET");

    bool ready = is_auditd ? wait_registered(child) : wait_ready(notify.get(), child);
    if (!ready)
        return fail(o.receiver + " did not become ready");
    if (is_auditd) {
        state.auditctl_rule = true;
        // auditctl warns that the rule names no arch: like the daemon's rule,
        // it holds for the native one.
        if (run_command(auditctl("-a"), auditd_dir + "/auditctl.out") != 0)
            return fail("auditctl refused the rule");
    }
    sleep_ms(200);  // let start-up settle before the first figures

    // A receiver may tune the kernel for itself: quillward as the receiver
    // sets its own backlog limit and a wait of a few ticks. It is measured
    // under its own settings, as it runs on a device; the lost count says
    // whether those held the load. What it asked for is printed beside the
    // figures.
    audit_status tuned{};
    if (quillward_test::query_audit_status(tuned) != 0)
        return fail("AUDIT_GET failed");

    audit_status before{};
    if (quillward_test::query_audit_status(before) != 0)
        return fail("AUDIT_GET failed");
    memory_figures memory_start = memory_of(child);
    double cpu_start = cpu_microseconds(child);

    // The most the receiver's socket held during the load: what a receive
    // buffer must take for it.
    std::atomic<bool> loading{true};
    std::atomic<long> peak_queue{0};
    std::thread sampler([&] {
        while (loading) {
            long queued = netlink_queue(child);
            if (queued > peak_queue)
                peak_queue = queued;
            sleep_ms(2);
        }
    });
    load_result load = run_load(state.watched, mode, o.writers, o.count, o.time_limit);
    loading = false;
    sampler.join();
    if (interrupted)
        return fail("interrupted");

    // Done when the kernel holds nothing back, the receiver's socket is empty,
    // and neither its CPU time nor the complaints move any more.
    double cpu_end = cpu_start;
    long complaints = -1;
    int quiet_samples = 0;
    audit_status after{};
    for (double deadline = now_seconds() + 120; quiet_samples < 4;) {
        if (now_seconds() > deadline || interrupted)
            return fail("the receiver did not drain");
        sleep_ms(50);
        double cpu = cpu_microseconds(child);
        long c = sink.complaints;
        if (quillward_test::query_audit_status(after) != 0)
            return fail("AUDIT_GET failed");
        bool quiet = after.backlog == 0 && netlink_queue(child) <= 0 && cpu == cpu_end &&
                     c == complaints;
        quiet_samples = quiet ? quiet_samples + 1 : 0;
        cpu_end = cpu;
        complaints = c;
    }
    memory_figures memory_end = memory_of(child);
    // The daemon's loss warnings come on its 5 s status timer, the multicast
    // copy's once its serials are settled (two ticks): waited for when the
    // figures say something was lost.
    if (is_quillward) {
        long owed = mode == load_mode::cycle10 ? (load.writes < 10 ? load.writes : 10) : load.writes;
        for (double deadline = now_seconds() + 15; now_seconds() < deadline && !interrupted;) {
            bool dropped_told = sink.dropped_warned >= static_cast<long>(after.lost - before.lost);
            bool missed_told = !beside || sink.complaints + sink.missed_warned >= owed;
            if (dropped_told && missed_told)
                break;
            sleep_ms(100);
        }
    }

    stop_receiver();
    long counted = -1;
    if (o.receiver == "floor-log") {
        counted = sink.complaints;
        sink.close_down();
    } else if (o.receiver == "floor") {
        char text[64] = {};
        if (read(floor_output[0], text, sizeof text - 1) > 0)
            counted = std::atol(text);
        close(floor_output[0]);
    } else if (is_quillward) {
        counted = sink.complaints;
        sink.close_down();
        std::ofstream(o.scratch + "/syslog-sample.txt") << sink.sample << "\n";
    }
    bool restored = clean_up();
    if (is_auditd || beside)
        run_command({"rm", "-rf", auditd_dir});
    unlink(notify_path.c_str());

    // The complaints the daemon owes: one per write, but for the shared ten
    // files only the first pass.
    long expected = -1;
    if (is_quillward)
        expected = mode == load_mode::cycle10 ? (load.writes < 10 ? load.writes : 10) : load.writes;
    if (o.receiver == "floor-log")
        expected = load.writes;  // a line per event, whatever the mode
    std::printf("receiver=%s channel=%s mode=%s writers=%d fs=%s events=%ld complete=%d expected=%ld "
                "cpu_us_per_event=%.3f wall_s=%.3f lost=%u counted=%ld "
                "rss_start_kb=%ld private_start_kb=%ld rss_end_kb=%ld private_end_kb=%ld "
                "backlog_limit=%u receiver_backlog_limit=%u receiver_backlog_wait_time=%u restored=%d "
                "peak_socket_bytes=%ld dropped_warned=%ld missed_warned=%ld\n",
                o.receiver.c_str(), logs ? o.channel.c_str() : "-", o.mode_name.c_str(), o.writers, o.fs.c_str(), load.writes,
                load.complete ? 1 : 0, expected,
                load.writes > 0 ? (cpu_end - cpu_start) / static_cast<double>(load.writes) : 0.0,
                load.wall_seconds, after.lost - before.lost, counted, memory_start.rss_kb,
                memory_start.private_kb, memory_end.rss_kb, memory_end.private_kb,
                before.backlog_limit, tuned.backlog_limit, tuned.backlog_wait_time, restored ? 1 : 0,
                peak_queue.load(), sink.dropped_warned.load(), sink.missed_warned.load());
    if (expected >= 0 && counted != expected)
        say("%s", "complaints counted differ from those expected");
    return restored && load.complete && (expected < 0 || counted == expected) ? 0 : 1;
}
