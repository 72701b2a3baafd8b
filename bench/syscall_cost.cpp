// What watching costs the rest of the machine: system calls of a process
// outside the watched trees, timed with auditing off, with quillward running
// on 1, 10 and 100 directories, with Debian's audit daemon holding the same
// rules, and with rules of other shapes installed by the benchmark itself;
// then the same calls with quillward watching "/", the whole device, where
// every process is inside the watched tree (its creations are reported).
// One run, under the machine-wide audit lock; the kernel's audit state is
// given back as found. Prints ns per call and the ratio to auditing off.
//
//   quillward-bench-syscalls --quillward PATH --scratch DIR [--rounds N]
//
// The calls: getppid and fstat (in no rule's system-call mask), stat of a
// path, open for reading + close, ftruncate of a descriptor (in the mask:
// the kernel looks at the rule's fields), creating a file + close (in the
// mask; the unlink afterwards is not timed). Every configuration times them
// in a process forked after it is in place, since a process gets its audit
// context at fork.
#include <fcntl.h>
#include <linux/audit.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"
#include "audit/syscall_mask.h"
#include "audit_state.h"
#include "common/unique_fd.h"

namespace {

volatile sig_atomic_t interrupted = 0;
extern "C" void note_interrupt(int)
{
    interrupted = 1;
}

double now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void sleep_ms(int ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

enum call_kind { getppid_call, fstat_call, stat_call, open_read_call, ftruncate_call, create_call, call_count };
const char* const call_names[call_count] = {
    "getppid", "fstat", "stat path", "open rd+close", "ftruncate", "create+close",
};
const bool call_in_mask[call_count] = {false, false, false, true, true, true};

struct figures {
    double ns[call_count] = {};
};

std::string outside;  // the measuring process's own directory, watched by nobody
long rounds = 100000;

// One batch of `n` calls of one kind; ns per call.
double time_batch(call_kind kind, long n, int fd, const std::string& existing)
{
    struct stat st;
    char name[64];
    double start = now_ns();
    switch (kind) {
    case getppid_call:
        for (long i = 0; i < n; ++i)
            (void)getppid();
        break;
    case fstat_call:
        for (long i = 0; i < n; ++i)
            fstat(fd, &st);
        break;
    case stat_call:
        for (long i = 0; i < n; ++i)
            stat(existing.c_str(), &st);
        break;
    case open_read_call:
        for (long i = 0; i < n; ++i)
            close(open(existing.c_str(), O_RDONLY | O_CLOEXEC));
        break;
    case ftruncate_call:
        for (long i = 0; i < n; ++i)
            (void)!ftruncate(fd, 16);
        break;
    case create_call:
        for (long i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "n%ld", i);
            close(open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        }
        break;
    default:
        break;
    }
    double per_call = (now_ns() - start) / static_cast<double>(n);
    if (kind == create_call)
        for (long i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "n%ld", i);
            unlink(name);
        }
    return per_call;
}

// In a child forked now: the best of five batches of each call.
bool measure(figures& out)
{
    int result[2];
    if (pipe(result) < 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        if (chdir(outside.c_str()) < 0)
            _exit(1);
        std::string existing = outside + "/existing";
        int fd = open(existing.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            _exit(1);
        figures f;
        for (int kind = 0; kind < call_count; ++kind) {
            long n = kind == getppid_call || kind == fstat_call ? rounds * 10 : rounds;
            if (kind == create_call)
                n = rounds / 2;
            time_batch(static_cast<call_kind>(kind), n / 10, fd, existing);  // warm caches
            double best = 1e18;
            for (int batch = 0; batch < 5; ++batch)
                best = std::min(best, time_batch(static_cast<call_kind>(kind), n, fd, existing));
            f.ns[kind] = best;
        }
        _exit(write(result[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(result[1]);
    bool ok = child > 0 && read(result[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    close(result[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- the rules ------------------------------------------------------------

// The daemon's rules (add_watch_rule), or one of another shape, built here.
enum class rule_shape {
    daemon,           // as the daemon installs it: arch, dir, perm
    perm_before_dir,  // arch, perm, dir
};

int send_shaped_rule(audit_channel& channel, int type, const std::string& directory,
                     const watch_rule& kind, rule_shape shape)
{
    if (shape == rule_shape::daemon)
        return type == AUDIT_ADD_RULE ? add_watch_rule(channel, directory, kind)
                                      : delete_watch_rule(channel, directory, kind);
    unsigned char message[sizeof(audit_rule_data) + AUDIT_DATA_MAX];
    audit_rule_data rule{};
    rule.flags = AUDIT_FILTER_EXIT;
    rule.action = AUDIT_ALWAYS;
    const syscall_mask mask = watch_rule_mask(*kind.abi, kind.with_openat2);
    std::memcpy(rule.mask, mask.data(), sizeof rule.mask);
    std::uint32_t field = 0;
    auto add = [&](std::uint32_t name, std::uint32_t value) {
        rule.fields[field] = name;
        rule.values[field] = value;
        rule.fieldflags[field] = AUDIT_EQUAL;
        ++field;
    };
    if (kind.names_arch)
        add(AUDIT_ARCH, kind.abi->arch);
    add(AUDIT_PERM, AUDIT_PERM_WRITE);
    add(AUDIT_DIR, static_cast<std::uint32_t>(directory.size()));
    rule.field_count = field;
    rule.buflen = static_cast<std::uint32_t>(directory.size());
    std::memcpy(message, &rule, sizeof rule);
    std::memcpy(message + sizeof rule, directory.data(), directory.size());
    return audit_request(channel, type, message, sizeof rule + directory.size());
}

struct installed_rules {
    std::vector<std::string> directories;
    rule_shape shape = rule_shape::daemon;
    bool by_bench = false;  // else the daemon installed them and left them
};

bool change_rules(const installed_rules& r, int type)
{
    audit_channel channel;
    if (audit_channel_open(channel) < 0)
        return false;
    watch_rule rules[WATCH_RULES_MAX];
    const int count = kernel_watch_rules(rules);
    bool ok = true;
    for (const std::string& d : r.directories)
        for (int i = 0; i < count; ++i) {
            int done = send_shaped_rule(channel, type, d, rules[i], r.shape);
            ok = ok && (done >= 0 || (type == AUDIT_DEL_RULE && done == -ENOENT));
        }
    return ok;
}

// ---- the receivers ---------------------------------------------------------

struct run_state {
    audit_status found{};
    bool have_found = false;
    pid_t receiver = -1;
    installed_rules rules;
    bool rules_in = false;
};
run_state state;
std::string scratch;

void stop_receiver()
{
    if (state.receiver <= 0)
        return;
    kill(state.receiver, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(state.receiver, nullptr, WNOHANG) == state.receiver) {
            state.receiver = -1;
            return;
        }
        sleep_ms(20);
    }
    kill(state.receiver, SIGKILL);
    waitpid(state.receiver, nullptr, 0);
    state.receiver = -1;
}

// Back to the state found: no receiver of ours, none of our rules, auditing
// off with the found limits.
bool tear_down()
{
    stop_receiver();
    bool ok = true;
    if (state.rules_in) {
        ok = change_rules(state.rules, AUDIT_DEL_RULE);
        state.rules_in = false;
    }
    if (state.have_found)
        ok = restore_audit_status(state.found) && ok;
    return ok;
}

bool wait_registered(pid_t child)
{
    for (int i = 0; i < 1500 && !interrupted; ++i) {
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

// quillward on the directories, until it has registered (its rules are in
// before it registers).
bool start_quillward(const std::string& program, const std::vector<std::string>& directories)
{
    pid_t child = fork();
    if (child == 0) {
        int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv = {const_cast<char*>("quillward"), const_cast<char*>("--debug")};
        for (const std::string& d : directories)
            argv.push_back(const_cast<char*>(d.c_str()));
        argv.push_back(nullptr);
        unsetenv("NOTIFY_SOCKET");
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    state.receiver = child;
    state.rules = {directories, rule_shape::daemon, false};
    state.rules_in = true;  // the daemon leaves them installed when it stops
    return child > 0 && wait_registered(child);
}

// auditd in the foreground with its packaged configuration, its log in the
// scratch directory, a private /run; then the daemon's rules, by this program.
bool start_auditd(const std::vector<std::string>& directories)
{
    std::string dir = scratch + "/auditd";
    mkdir(dir.c_str(), 0750);
    mkdir((dir + "/plugins.d").c_str(), 0750);
    std::string config = dir + "/auditd.conf";
    std::string command = "sed -e 's|^log_file.*|log_file = " + dir +
                          "/audit.log|' -e 's|^plugin_dir.*|plugin_dir = " + dir +
                          "/plugins.d|' /etc/audit/auditd.conf > " + config + " && chmod 0640 " +
                          config;
    if (std::system(command.c_str()) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        int out = open((dir + "/auditd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        if (unshare(CLONE_NEWNS) < 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") < 0)
            _exit(126);
        execl("/usr/sbin/auditd", "auditd", "-n", "-c", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    state.receiver = child;
    if (child <= 0 || !wait_registered(child))
        return false;
    state.rules = {directories, rule_shape::daemon, true};
    state.rules_in = true;
    return change_rules(state.rules, AUDIT_ADD_RULE);
}

// Rules of a shape, auditing on, this program the receiver (it reads nothing:
// the timed calls make no records).
bool install_shaped(const std::vector<std::string>& directories, rule_shape shape)
{
    state.rules = {directories, shape, true};
    state.rules_in = true;
    if (!change_rules(state.rules, AUDIT_ADD_RULE))
        return false;
    static audit_channel receiving;  // stays open while it is the receiver
    if (audit_channel_open(receiving) < 0)
        return false;
    return enable_auditing(receiving, getpid()) >= 0;
}

std::vector<std::string> make_directories(int count)
{
    std::vector<std::string> made;
    for (int i = 0; i < count; ++i) {
        std::string d = scratch + "/watched/d" + std::to_string(i);
        mkdir(d.c_str(), 0755);
        made.push_back(d);
    }
    return made;
}

struct row {
    std::string name;
    figures f;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string quillward;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--quillward") quillward = argv[i + 1];
        else if (key == "--scratch") scratch = argv[i + 1];
        else if (key == "--rounds") rounds = std::atol(argv[i + 1]);
    }
    if (quillward.empty() || scratch.empty() || rounds < 100) {
        std::fprintf(stderr, "usage: %s --quillward PATH --scratch DIR [--rounds N]\n", argv[0]);
        return 2;
    }
    struct sigaction action{};
    action.sa_handler = note_interrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    char* real = realpath(scratch.c_str(), nullptr);  // the daemon's rules name real paths
    if (real == nullptr) {
        std::fprintf(stderr, "quillward-bench-syscalls: no scratch directory %s\n", scratch.c_str());
        return 2;
    }
    scratch = real;
    std::free(real);
    outside = scratch + "/outside";
    mkdir(outside.c_str(), 0755);
    mkdir((scratch + "/watched").c_str(), 0755);

    if (!take_audit_lock() || quillward_test::query_audit_status(state.found) != 0) {
        std::fprintf(stderr, "quillward-bench-syscalls: no audit lock or status\n");
        return 1;
    }
    if (state.found.pid != 0 || state.found.enabled != 0) {
        std::fprintf(stderr, "quillward-bench-syscalls: auditing is on or has a receiver; not touching it\n");
        return 1;
    }
    state.have_found = true;

    std::vector<row> rows;
    bool ok = true;
    auto take = [&](const std::string& name) {
        row r{name, {}};
        ok = ok && !interrupted && measure(r.f);
        if (ok)
            rows.push_back(r);
        std::fprintf(stderr, ".");
    };

    take("auditing off");
    for (int count : {1, 10, 100}) {
        std::vector<std::string> dirs = make_directories(count);
        if (!ok) break;
        ok = start_quillward(quillward, dirs);
        take("quillward, " + std::to_string(count) + " dirs");
        ok = tear_down() && ok;
        if (!ok) break;
        ok = start_auditd(dirs);
        take("auditd, " + std::to_string(count) + " dirs");
        ok = tear_down() && ok;
        if (!ok) break;
        for (rule_shape shape : {rule_shape::daemon, rule_shape::perm_before_dir}) {
            ok = install_shaped(dirs, shape);
            take(std::string(shape == rule_shape::daemon ? "rules arch,dir,perm, "
                                                         : "rules arch,perm,dir, ") +
                 std::to_string(count) + " dirs");
            ok = tear_down() && ok;
            if (!ok) break;
        }
    }
    if (ok) {
        ok = start_quillward(quillward, {"/"});
        take("quillward, / (inside)");
        ok = tear_down() && ok;
    }
    take("auditing off, again");
    std::fprintf(stderr, "\n");
    ok = tear_down() && ok;

    std::printf("ns per call (best of 5 batches) of a process outside the watched trees; "
                "(x) = ratio to auditing off\n%-30s", "");
    for (int k = 0; k < call_count; ++k)
        std::printf(" %18s", call_names[k]);
    std::printf("\n%-30s", "in the rules' system-call mask");
    for (int k = 0; k < call_count; ++k)
        std::printf(" %18s", call_in_mask[k] ? "yes" : "no");
    std::printf("\n");
    for (const row& r : rows) {
        std::printf("%-30s", r.name.c_str());
        for (int k = 0; k < call_count; ++k) {
            char cell[32];
            std::snprintf(cell, sizeof cell, "%.0f (%.2fx)", r.f.ns[k], r.f.ns[k] / rows[0].f.ns[k]);
            std::printf(" %18s", cell);
        }
        std::printf("\n");
    }
    if (!ok)
        std::fprintf(stderr, "quillward-bench-syscalls: a configuration failed; the rows shown are complete\n");
    return ok ? 0 : 1;
}
