/*
 * Gives a forked daemon a mount namespace with its own /dev, and its own /run when a journal
 * socket is wanted, then execs it. plan_child() runs before the fork and gathers argv, environment
 * and paired lists of mount sources and targets; run_child() walks those lists in the child. The
 * new /dev is built in a staging directory and moved into place last, because its sources are
 * paths in the host's /dev. A step that fails sends its stage and errno down the status pipe, and
 * stage_name() turns the stage into words for the parent.
 */
#include "daemon_child.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillward_test {

namespace {

// lstat() does not follow links, so a dangling symlink counts as present; a failure of any kind
// counts as absent.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Numbered from 1, so a zeroed child_failure names no stage. A value added here needs its case in
// stage_name(), or it is reported as "?".
enum stage { STAGE_NAMESPACE = 1, STAGE_PRIVATE, STAGE_TMPFS, STAGE_DEVICE, STAGE_DIRECTORY,
             STAGE_LINK, STAGE_LOG, STAGE_MOVE, STAGE_EXEC, STAGE_STREAMS, STAGE_JOURNAL };

[[noreturn]] void child_fail(int status_fd, int s)
{
    // errno is read before write() can change it, so a caller must make no other call between the
    // failing one and this. The struct is far below PIPE_BUF, so the parent reads it whole.
    child_failure failure{s, errno};
    (void)!write(status_fd, &failure, sizeof failure);
    // _exit() skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
}

}  // namespace

const char* stage_name(int s)
{
    switch (s) {
    case STAGE_NAMESPACE: return "unshare(CLONE_NEWNS)";
    case STAGE_PRIVATE: return "making mounts slaves of the host's";
    case STAGE_TMPFS: return "tmpfs for /dev";
    case STAGE_DEVICE: return "binding a device node";
    case STAGE_DIRECTORY: return "binding /dev/pts or /dev/shm";
    case STAGE_LINK: return "/dev symlinks";
    case STAGE_LOG: return "binding the syslog socket at /dev/log";
    case STAGE_MOVE: return "moving the new /dev in place";
    case STAGE_EXEC: return "exec";
    case STAGE_STREAMS: return "standard streams";
    case STAGE_JOURNAL: return "the journal socket at /run/systemd/journal/socket";
    }
    return "?";
}

[[noreturn]] void run_child(const child_plan& plan, int status_fd, int out_fd, int err_fd,
                            pid_t parent)
{
    // The signal comes when the thread that forked ends, so that thread must outlive the daemon. A
    // parent that died before this call would send none; getppid() then no longer matches and the
    // child quits.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    if (getppid() != parent)
        _exit(127);
    // The test may run with signals blocked or ignored; the daemon starts fresh.
    sigset_t none;
    // A blocked mask and ignored signals both survive exec, so they have to be undone here.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD})
        signal(s, SIG_DFL);

    // dup2() clears close-on-exec on the copies, so 0, 1 and 2 survive the exec while the pipes'
    // original descriptors close.
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
        child_fail(status_fd, STAGE_STREAMS);

    if (unshare(CLONE_NEWNS) < 0)
        child_fail(status_fd, STAGE_NAMESPACE);
    // A slave of the host's mounts, as a service's namespace under systemd:
    // what the test mounts later in a shared mount reaches the daemon, and
    // nothing mounted here goes back.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) < 0)
        child_fail(status_fd, STAGE_PRIVATE);
    // Mounted in this namespace only: the parent goes on seeing an empty staging directory. The
    // tmpfs holds just empty files, directories and links, so 64k is enough.
    const char* staging = plan.staging.c_str();
    if (mount("tmpfs", staging, "tmpfs", MS_NOSUID, "mode=755,size=64k") < 0)
        child_fail(status_fd, STAGE_TMPFS);
    for (std::size_t i = 0; i < plan.device_sources.size(); ++i) {
        // A bind mount needs an existing target, and for a node an empty file will do: /dev/null
        // goes over <staging>/null.
        int fd = open(plan.device_targets[i].c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd < 0)
            child_fail(status_fd, STAGE_DEVICE);
        close(fd);
        if (mount(plan.device_sources[i].c_str(), plan.device_targets[i].c_str(), nullptr,
                  MS_BIND, nullptr) < 0)
            child_fail(status_fd, STAGE_DEVICE);
    }
    // MS_REC brings along whatever is mounted below the source directory.
    for (std::size_t i = 0; i < plan.dir_sources.size(); ++i) {
        if (mkdir(plan.dir_targets[i].c_str(), 0755) < 0 ||
            mount(plan.dir_sources[i].c_str(), plan.dir_targets[i].c_str(), nullptr,
                  MS_BIND | MS_REC, nullptr) < 0)
            child_fail(status_fd, STAGE_DIRECTORY);
    }
    for (std::size_t i = 0; i < plan.link_names.size(); ++i)
        if (symlink(plan.link_targets[i].c_str(), plan.link_names[i].c_str()) < 0)
            child_fail(status_fd, STAGE_LINK);
    // The bind carries the socket itself, so a daemon connecting to /dev/log reaches the runner's
    // receiver.
    int log_fd = open(plan.log_target.c_str(), O_WRONLY | O_CREAT, 0666);
    if (log_fd < 0)
        child_fail(status_fd, STAGE_LOG);
    close(log_fd);
    if (mount(plan.log_socket.c_str(), plan.log_target.c_str(), nullptr, MS_BIND, nullptr) < 0)
        child_fail(status_fd, STAGE_LOG);
    // From here on the host's /dev is out of reach, so every bind from it must come earlier. The
    // kernel refuses to move a mount out of a shared parent, which the MS_SLAVE step above rules
    // out.
    if (mount(staging, "/dev", nullptr, MS_MOVE, nullptr) < 0)
        child_fail(status_fd, STAGE_MOVE);
    // The new /run is completed in run_staging before the move covers the host's. Without a
    // journal socket an empty tmpfs hides the host's directory, but only where that directory
    // exists, since the mount would otherwise fail.
    if (!plan.journal_socket.empty()) {
        const char* run = plan.run_staging.c_str();
        std::string socket_at = plan.run_staging + "/systemd/journal/socket";
        if (mount("tmpfs", run, "tmpfs", MS_NOSUID, "mode=755,size=64k") < 0 ||
            mkdir((plan.run_staging + "/systemd").c_str(), 0755) < 0 ||
            mkdir((plan.run_staging + "/systemd/journal").c_str(), 0755) < 0)
            child_fail(status_fd, STAGE_JOURNAL);
        int socket_fd = open(socket_at.c_str(), O_WRONLY | O_CREAT, 0666);
        if (socket_fd < 0)
            child_fail(status_fd, STAGE_JOURNAL);
        close(socket_fd);
        if (mount(plan.journal_socket.c_str(), socket_at.c_str(), nullptr, MS_BIND, nullptr) < 0 ||
            mount(run, "/run", nullptr, MS_MOVE, nullptr) < 0)
            child_fail(status_fd, STAGE_JOURNAL);
    } else if (plan.hide_host_journal &&
               mount("tmpfs", "/run/systemd/journal", "tmpfs", MS_NOSUID, "size=4k") < 0) {
        child_fail(status_fd, STAGE_JOURNAL);
    }

    // A name without a slash is looked up in this process's PATH, not the one in plan.envp.
    // Returning at all means failure; success closes the status pipe.
    execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
    child_fail(status_fd, STAGE_EXEC);
}

// argv and envp point into the strings of argv_text and env_text. Returning the plan keeps them
// valid, as a moved vector keeps its elements in place; a copied plan would still point into the
// original's strings.
child_plan plan_child(std::vector<std::string> argv, std::vector<std::string> env,
                      const std::string& staging, const std::string& log_socket,
                      const std::string& journal_socket, const std::string& run_staging)
{
    child_plan plan;
    plan.argv_text = std::move(argv);
    plan.env_text = std::move(env);
    for (auto& a : plan.argv_text)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    for (auto& e : plan.env_text)
        plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);

    plan.staging = staging;
    // A node the host lacks is left out of both lists, so source i always belongs to target i.
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        std::string source = std::string("/dev/") + node;
        if (exists(source)) {
            plan.device_sources.push_back(source);
            plan.device_targets.push_back(plan.staging + "/" + node);
        }
    }
    for (const char* sub : {"pts", "shm"}) {
        std::string source = std::string("/dev/") + sub;
        if (exists(source)) {
            plan.dir_sources.push_back(source);
            plan.dir_targets.push_back(plan.staging + "/" + sub);
        }
    }
    // Name and target of each link. "pts/ptmx" is relative and resolves to /dev/pts/ptmx once
    // staging has become /dev.
    const char* links[][2] = {{"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"},
                              {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"},
                              {"ptmx", "pts/ptmx"}};
    for (auto& link : links) {
        plan.link_names.push_back(plan.staging + "/" + link[0]);
        plan.link_targets.push_back(link[1]);
    }
    plan.log_socket = log_socket;
    plan.log_target = plan.staging + "/log";
    plan.journal_socket = journal_socket;
    plan.run_staging = run_staging;
    plan.hide_host_journal = exists("/run/systemd/journal");
    return plan;
}

}  // namespace quillward_test
