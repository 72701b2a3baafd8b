/*
 * Runs one daemon under test and collects its standard output, standard error and readiness
 * notifications. start() forks the child and launches a reader thread, which polls the
 * descriptors, stores what arrives under mutex_ and signals changed_; the waits for output and
 * readiness sleep on that condition in wait_until(). use_journal() and hold_readiness() work only
 * before start(), since they shape what the daemon finds when it comes up. wait_exit() reaps the
 * daemon and then lets the reader catch up, so output is best read after it. run_to_exit() goes
 * through the whole sequence in one call.
 */
#include "daemon_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "daemon_child.h"
#include "proc_files.h"
#include "scratch_directory.h"

extern char** environ;

namespace quillward_test {

// An unset or empty variable falls back to the path compiled in through the macro of the same
// name.
const char* quillward_executable()
{
    // Another build of the daemon (the one without systemd) in its place.
    const char* other = std::getenv("QUILLWARD_EXECUTABLE");
    return other != nullptr && other[0] != '\0' ? other : QUILLWARD_EXECUTABLE;
}

namespace {

// Splits at white space with no quoting, so "valgrind -q --error-exitcode=9" gives three words and
// a path with a space would break in two. Unset or blank gives none, and the daemon is run
// directly.
std::vector<std::string> wrapper_words()
{
    std::vector<std::string> words;
    const char* wrapper = std::getenv("QUILLWARD_WRAPPER");
    if (wrapper == nullptr)
        return words;
    std::istringstream split(wrapper);
    for (std::string word; split >> word;)
        words.push_back(word);
    return words;
}

// The wrapper's log of daemon `pid`, when its words name one: valgrind's
// --log-file=PATH, with %p standing for the pid.
std::string wrapper_log(pid_t pid)
{
    for (const std::string& word : wrapper_words()) {
        const std::string option = "--log-file=";
        // rfind() from position 0 is a prefix test; the first word that passes decides.
        if (word.rfind(option, 0) != 0)
            continue;
        std::string path = word.substr(option.size());
        // With pid 42, "/tmp/vg.%p" becomes "/tmp/vg.42". Digits never form a new "%p", so the
        // loop ends.
        for (std::size_t at; (at = path.find("%p")) != std::string::npos;)
            path.replace(at, 2, std::to_string(pid));
        // The text is appended to a failure message, hence the colon. A log that cannot be opened
        // leaves just this.
        std::string text = ":\n";
        if (FILE* log = std::fopen(path.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, log)) > 0;)
                text.append(buffer, n);
            std::fclose(log);
        }
        return text;
    }
    return "";
}

// Datagrams that only fill the notification queue; dropped when read.
constexpr std::string_view QUEUE_FILLER = "\x01quillward-test filler";
// Sent after the daemon's end: once it is read, so is all the daemon sent.
constexpr std::string_view SETTLE_MARKER = "\x01quillward-test settle";


}  // namespace

daemon_process::daemon_process()
{
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array. A failure
    // in the constructor is kept in problem_, and start() then refuses.
    char dir[] = "/tmp/quillward-run.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        problem_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    dir_ = dir;
    notify_path_ = dir_ + "/notify";
    notify_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct supplies the final NUL. The path is 32 characters long, well within
    // sun_path.
    std::strncpy(address.sun_path, notify_path_.c_str(), sizeof address.sun_path - 1);
    int on = 1;
    // SO_PASSCRED makes the kernel attach the sender's pid to each datagram; read_loop() takes
    // note.sender from it. It is set before any daemon exists to send one.
    if (notify_fd_ < 0 || bind(notify_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        setsockopt(notify_fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0 ||
        pipe2(stop_pipe_, O_CLOEXEC) < 0) {
        problem_ = std::string("notify socket: ") + std::strerror(errno);
        return;
    }
    if (!syslog_.ok())
        problem_ = "syslog receiver could not be set up";
}

daemon_process::~daemon_process()
{
    if (running()) {
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The byte wakes the reader from a poll without timeout. The join comes before the closes
    // below, or the thread could poll a descriptor that is closed or already reused.
    if (reader_.joinable()) {
        char stop = 0;
        (void)!write(stop_pipe_[1], &stop, 1);
        reader_.join();
    }
    for (int fd : {notify_fd_, stop_pipe_[0], stop_pipe_[1], out_fd_, err_fd_, filler_fd_})
        if (fd >= 0)
            close(fd);
    if (!dir_.empty())
        remove_tree(dir_);
}

// The receiver's socket path goes into the child's plan, so it must exist before start(). pid_
// stays set after the daemon's end, so a later call is refused too.
bool daemon_process::use_journal()
{
    if (pid_ > 0)
        return false;
    journal_ = std::make_unique<journal_receiver>();
    return journal_->ok();
}

// The hook runs on the reader thread, without mutex_ held and before its notification is stored.
void daemon_process::on_notification(std::function<void(const notification&)> hook)
{
    std::lock_guard<std::mutex> hold(mutex_);
    hook_ = std::move(hook);
}

// Returns true only once the exec has happened, which is not yet readiness. On false, problem()
// tells why; an object starts one daemon at most.
bool daemon_process::start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env)
{
    if (!problem_.empty())
        return false;
    if (pid_ > 0) {
        problem_ = "already started";
        return false;
    }

    std::vector<std::string> argv = wrapper_words();
    argv.push_back(quillward_executable());
    argv.insert(argv.end(), args.begin(), args.end());
    // The test's own NOTIFY_SOCKET is dropped, so the daemon reports to this object and not to the
    // test's service manager. 14 is the length of "NOTIFY_SOCKET=".
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
            env.push_back(*e);
    env.push_back("NOTIFY_SOCKET=" + notify_path_);
    env.insert(env.end(), extra_env.begin(), extra_env.end());

    const std::string staging = dir_ + "/dev";
    if (mkdir(staging.c_str(), 0755) < 0) {
        problem_ = std::string("mkdir staging: ") + std::strerror(errno);
        return false;
    }
    std::string run_staging;
    if (journal_) {
        run_staging = dir_ + "/run";
        if (mkdir(run_staging.c_str(), 0755) < 0) {
            problem_ = std::string("mkdir run staging: ") + std::strerror(errno);
            return false;
        }
    }
    const child_plan plan = plan_child(std::move(argv), std::move(env), staging, syslog_.socket_path(),
                                       journal_ ? journal_->socket_path() : std::string(), run_staging);

    // Close-on-exec matters most for the status pipe: the exec closes the child's write end, and
    // that end of file is the sign of success.
    int status_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) < 0) {
        problem_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(out_pipe, O_CLOEXEC) < 0 || pipe2(err_pipe, O_CLOEXEC) < 0) {
        problem_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }

    std::fflush(nullptr);
    // Taken before the fork, so the child can tell whether its parent is still the same.
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        problem_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0)
        run_child(plan, status_pipe[1], out_pipe[1], err_pipe[1], parent);

    // While the parent held these write ends, the read below would never see end of file, nor
    // would the reader thread on the two output pipes.
    close(status_pipe[1]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    pid_ = child;
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // Started after the fork and once the descriptors it polls are set.
    reader_ = std::thread([this] { read_loop(); });

    child_failure failure{};
    ssize_t n;
    // Blocks until the child execs (0 bytes) or reports a failed step (a whole child_failure).
    do {
        n = read(status_pipe[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    close(status_pipe[0]);
    if (n == sizeof failure) {
        problem_ = std::string("daemon child: ") + stage_name(failure.stage) + ": " +
                   std::strerror(failure.error);
        int status;
        waitpid(pid_, &status, 0);
        // Keeps wait_exit() from waiting again for a child already reaped.
        reaped_ = true;
        return false;
    }
    return true;  // end of file: the exec happened
}

// The reader thread's body. mutex_ is held only to read flags or store results, never across
// poll(), read() or the hook.
void daemon_process::read_loop()
{
    for (;;) {
        pollfd waiting[4] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {notify_fd_, POLLIN, 0},
                             {stop_pipe_[0], POLLIN, 0}};
        bool held;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // poll() skips a negative descriptor. A pipe at its end would otherwise report a
            // hangup each time and make this loop spin.
            if (out_closed_)
                waiting[0].fd = -1;
            if (err_closed_)
                waiting[1].fd = -1;
            held = held_;
            // Leaving the queue unread keeps it full, and a full queue is what blocks the daemon's
            // send.
            if (held)
                waiting[2].fd = -1;
        }
        // While readiness is held, look again now and then for the release.
        if (poll(waiting, 4, held ? 20 : -1) < 0)
            continue;
        for (int stream = 0; stream < 2; ++stream) {
            // Any event counts, not just POLLIN: after a hangup, read() returns what is left in
            // the pipe and then 0, which marks the stream closed.
            if (waiting[stream].revents == 0)
                continue;
            char buffer[65536];
            ssize_t n = read(waiting[stream].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard<std::mutex> hold(mutex_);
            if (n <= 0)
                (stream == 0 ? out_closed_ : err_closed_) = true;
            else
                (stream == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
        if (waiting[2].revents & POLLIN) {
            char buffer[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            iovec io{buffer, sizeof buffer};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            ssize_t n = recvmsg(notify_fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            // This jumps past the stop check below, but the stop byte stays in its pipe, so the
            // next poll reports it again.
            if (n >= 0 && std::string_view(buffer, static_cast<std::size_t>(n)) == QUEUE_FILLER)
                continue;
            // Datagrams are read in the order they were queued, so everything queued ahead of the
            // marker has been handled by now.
            if (n >= 0 && std::string_view(buffer, static_cast<std::size_t>(n)) == SETTLE_MARKER) {
                std::lock_guard<std::mutex> hold(mutex_);
                ++settled_;
                changed_.notify_all();
                continue;
            }
            if (n >= 0) {
                notification note;
                // The time of reading, not of sending: a notification held back by
                // hold_readiness() gets a later one.
                note.when = clock::now();
                note.text.assign(buffer, static_cast<std::size_t>(n));
                while (!note.text.empty() && note.text.back() == '\n')
                    note.text.pop_back();
                for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                        ucred cred;
                        // Copied out because the control data need not be aligned for a ucred.
                        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                        note.sender = cred.pid;
                    }
                // Copied under the lock and called without it, so a hook may use methods that take
                // mutex_. The note is stored afterwards, so wait_ready() returns only when the
                // hook is done with it.
                std::function<void(const notification&)> hook;
                {
                    std::lock_guard<std::mutex> hold(mutex_);
                    hook = hook_;
                }
                if (hook)
                    hook(note);
                std::lock_guard<std::mutex> hold(mutex_);
                notes_.push_back(std::move(note));
                changed_.notify_all();
            }
        }
        if (waiting[3].revents != 0)
            return;
    }
}

// `done` runs with mutex_ held: it must read the members directly, since a call such as
// stdout_text() would deadlock. The timeout is scaled here, so callers pass it unscaled. False
// means that time ran out with `done` still false.
bool daemon_process::wait_until(const std::function<bool()>& done, milliseconds timeout) const
{
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, scaled_timeout(timeout), done);
}

bool daemon_process::wait_ready(milliseconds timeout)
{
    return wait_until(
        [this] {
            // Looks through everything received so far, so a daemon that reported earlier
            // satisfies the call at once.
            for (const notification& n : notes_)
                if (n.text.find("READY=1") != std::string::npos)
                    return true;
            return false;
        },
        timeout);
}

std::vector<notification> daemon_process::notifications() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return notes_;
}

// Fills the notification queue so that the daemon's blocking READY=1 send gets stuck. held_ is set
// before start() launches the reader, which would otherwise drain the filler.
bool daemon_process::hold_readiness()
{
    if (pid_ > 0 || notify_fd_ < 0)
        return false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        held_ = true;
    }
    filler_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (filler_fd_ < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, notify_path_.c_str(), sizeof address.sun_path - 1);
    int queued = 0;
    // The non-blocking socket turns a full queue into EAGAIN; another error, or no datagram queued
    // at all, means the hold did not work.
    while (sendto(filler_fd_, QUEUE_FILLER.data(), QUEUE_FILLER.size(), 0,
                  reinterpret_cast<sockaddr*>(&address), sizeof address) >= 0)
        ++queued;
    return errno == EAGAIN && queued > 0;
}

// Polls every 2 ms until the daemon is seen inside sendmsg(), and gives up early when it dies.
bool daemon_process::wait_blocked_notifying(milliseconds timeout)
{
    auto deadline = clock::now() + scaled_timeout(timeout);
    const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    while (clock::now() < deadline && alive()) {
        if (FILE* current = std::fopen(path.c_str(), "r")) {
            long number = -1;
            // The file starts with the system call's number while the process is blocked in one
            // (46 for sendmsg on x86-64), but with the word "running" otherwise, which fails to
            // convert.
            int fields = std::fscanf(current, "%ld", &number);
            std::fclose(current);
            if (fields == 1 && number == SYS_sendmsg)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Nothing wakes the reader; it sees the change at its next look, about 20 ms later at most. It
// then drains the filler, which makes room for the daemon's datagram.
void daemon_process::release_readiness()
{
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = false;
}

// Returns a copy, since the reader may append to the buffer at any moment.
std::string daemon_process::stdout_text() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return out_;
}

std::string daemon_process::stderr_text() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return err_;
}

bool daemon_process::wait_for_stdout(std::string_view text, milliseconds timeout) const
{
    // Searches all output from the start, so text written before the call counts as well.
    return wait_until([&] { return out_.find(text) != std::string::npos; }, timeout);
}

bool daemon_process::wait_for_stderr(std::string_view text, milliseconds timeout) const
{
    return wait_until([&] { return err_.find(text) != std::string::npos; }, timeout);
}

bool daemon_process::alive() const
{
    if (!running())
        return false;
    // A daemon that has ended but is not yet waited for still has a /proc entry, in state Z; it
    // counts as dead here.
    char state = process_state(pid_);
    return state != '\0' && state != 'Z' && state != 'X';
}

// True means the signal was accepted, not acted on: kill() also succeeds on a zombie.
bool daemon_process::send_signal(int signal_number)
{
    return running() && kill(pid_, signal_number) == 0;
}

// Reaps the daemon once; before a start, or on a second call, the result has exited false and
// signal -1. A timeout or an error exit from the wrapper fails the running test as well.
exit_result daemon_process::wait_exit(milliseconds timeout)
{
    if (pid_ <= 0 || reaped_) {
        exit_result none;
        none.signal = -1;
        return none;
    }
    exit_result result = wait_child(pid_, scaled_timeout(timeout));
    // Holds after a timeout too, since wait_child() kills and reaps the child then.
    reaped_ = true;
    if (result.timed_out)
        ADD_FAILURE() << "quillward (pid " << pid_ << ") did not exit within "
                      << scaled_timeout(timeout).count() << " ms; killed";
    if (result.exited && result.code == WRAPPER_ERROR_EXIT && !wrapper_words().empty())
        ADD_FAILURE() << "the wrapper (memcheck) found errors in quillward (pid " << pid_
                      << ", exit " << WRAPPER_ERROR_EXIT << ")" << wrapper_log(pid_);
    // Everything it wrote is in: both pipes at their end, and the
    // notification queue read up to a marker sent after the exit.
    wait_until([this] { return out_closed_ && err_closed_; }, std::chrono::seconds(5));
    // The target is fixed before the marker goes out: with settled_ at 0, the wait below needs 1.
    // While readiness is held no marker is sent, because the queue is full and unread and this
    // blocking send would hang.
    bool held;
    unsigned long wanted;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        held = held_;
        wanted = settled_ + 1;
    }
    int sender = held ? -1 : socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender >= 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, notify_path_.c_str(), sizeof address.sun_path - 1);
        if (sendto(sender, SETTLE_MARKER.data(), SETTLE_MARKER.size(), 0,
                   reinterpret_cast<sockaddr*>(&address), sizeof address) >= 0)
            wait_until([&] { return settled_ >= wanted; }, std::chrono::seconds(5));
        close(sender);
    }
    return result;
}

// The signal's result is ignored on purpose: a daemon that has already ended still has a status
// for wait_exit() to collect.
exit_result daemon_process::stop(int signal_number, milliseconds timeout)
{
    send_signal(signal_number);
    return wait_exit(timeout);
}

// On a failed start only `problem` is filled in. Otherwise everything is copied into `run` before
// the daemon object and its directory go away.
finished_run run_to_exit(const std::vector<std::string>& args, std::chrono::milliseconds timeout)
{
    finished_run run;
    daemon_process daemon;
    if (!daemon.start(args)) {
        run.problem = daemon.problem();
        return run;
    }
    run.exit = daemon.wait_exit(timeout);
    // Lets the syslog receiver catch up before its entries are read; wait_exit() does this only
    // for the pipes and the notification queue.
    daemon.syslog().settle();
    run.out = daemon.stdout_text();
    run.err = daemon.stderr_text();
    run.log = daemon.syslog().entries();
    run.notes = daemon.notifications();
    return run;
}

}  // namespace quillward_test
