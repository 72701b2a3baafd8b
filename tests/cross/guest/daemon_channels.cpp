/*
 * Collects what the daemon sends over two datagram sockets and two pipes, and turns it into marker
 * lines and state that waiting code can test. The sockets are bound first, then the daemon is
 * started, then pumping polls whichever descriptors are still valid and hands each to a datagram
 * or line reader. Log messages and output lines both pass through the same complaint and loss
 * checks, so waits work whichever channel the daemon uses. Nothing is read between pumps, so long
 * waits have to go through the pumping functions.
 */
#include "daemon_channels.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "markers.h"

namespace {

// Returns an invalid descriptor on any failure; a socket already created is closed by its owner on
// the way out.
unique_fd bound_datagram_socket(const char* path)
{
    unique_fd socket_fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_fd.valid())
        return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A length equal to the array's size is refused too, since strcpy also writes the terminating
    // null.
    if (std::strlen(path) >= sizeof address.sun_path)
        return {};
    std::strcpy(address.sun_path, path);
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path);
    if (bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        return {};
    // A full queue would block the daemon's syslog call, not lose the line.
    int size = 1 << 20;
    setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return socket_fd;
}

// The low three bits of a syslog priority are the severity, so the mask keeps the index within the
// eight names.
const char* priority_name(int priority)
{
    static const char* const names[] = {"emerg", "alert", "crit", "err",
                                        "warning", "notice", "info", "debug"};
    return names[priority & 7];
}

// The daemon's loss warning, on whichever channel it came.
void note_loss_warning(daemon_channels& channels, std::string_view text)
{
    constexpr std::string_view lead = "kernel dropped ";
    std::size_t at = text.find(lead);
    if (at == std::string_view::npos)
        return;
    // strtoull needs a null-terminated string, which a view into the message is not. For "kernel
    // dropped 37 audit records" it stops at " audit records", and the totals grow by one warning
    // and 37 records.
    std::string count(text.substr(at + lead.size(), 20));
    char* end = nullptr;
    unsigned long long n = std::strtoull(count.c_str(), &end, 10);
    if (end == count.c_str() || std::string_view(end).rfind(" audit records", 0) != 0)
        return;
    ++channels.loss_warnings;
    channels.dropped += n;
}

void note_complaint_path(daemon_channels& channels, std::string_view text)
{
    note_loss_warning(channels, text);
    if (channels.awaited.empty())
        return;
    // The quotes keep a longer path that merely starts with the awaited one from matching. The
    // flag is only set here; whoever sets a new awaited path clears it first.
    std::string quoted = "'" + channels.awaited + "'";
    if (text.find(quoted) != std::string_view::npos)
        channels.awaited_seen = true;
}

// "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT" as glibc's syslog sends it.
void print_log_message(daemon_channels& channels, std::string_view message)
{
    while (!message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    int priority = -1;
    if (message.size() > 2 && message[0] == '<') {
        std::size_t close = message.find('>');
        if (close != std::string_view::npos) {
            // For "<10>", 10 & 7 is 2, shown as crit, and 10 >> 3 is facility 1.
            priority = std::atoi(std::string(message.substr(1, close - 1)).c_str());
            message.remove_prefix(close + 1);
        }
    }
    constexpr std::size_t timestamp_size = 16;  // "Mmm dd hh:mm:ss "
    std::string_view ident;
    // Searching from the end of the timestamp guarantees colon >= 16, so the length computed for
    // the identity cannot wrap around.
    std::size_t colon = message.size() > timestamp_size ? message.find(": ", timestamp_size)
                                                        : std::string_view::npos;
    if (priority < 0 || colon == std::string_view::npos) {
        marker("log", "pri=? ident=? text=%.*s", static_cast<int>(message.size()),
               message.data());
        return;
    }
    ident = message.substr(timestamp_size, colon - timestamp_size);
    if (std::size_t bracket = ident.find('['); bracket != std::string_view::npos)
        ident = ident.substr(0, bracket);
    std::string_view text = message.substr(colon + 2);
    marker("log", "pri=%s facility=%d ident=%.*s text=%.*s", priority_name(priority),
           priority >> 3, static_cast<int>(ident.size()), ident.data(),
           static_cast<int>(text.size()), text.data());
    note_complaint_path(channels, text);
}

// Drains the queue until recv fails, normally because it is empty. The socket itself is blocking,
// so without MSG_DONTWAIT the last call would hang the pump.
void read_datagrams(daemon_channels& channels, int fd, bool is_log)
{
    char buffer[8192];
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0)
            return;
        std::string_view message(buffer, static_cast<std::size_t>(got));
        if (is_log) {
            print_log_message(channels, message);
        } else {
            marker("notify", "text=%.*s", static_cast<int>(message.size()), message.data());
            if (message.find("READY=1") != std::string_view::npos)
                channels.ready = true;
        }
    }
}

// Reads once per call, because a second read on the blocking pipe could wait for output. An
// unfinished line stays in `partial`: "ab\ncd" followed by "e\n" prints "ab", then "cde".
void read_lines(daemon_channels& channels, unique_fd& fd, std::string& partial,
                const char* kind)
{
    char buffer[4096];
    ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) {
        if (!partial.empty())
            marker(kind, "text=%s", partial.c_str());
        partial.clear();
        fd.reset();  // end of the daemon's output
        return;
    }
    partial.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = partial.find('\n')) != std::string::npos) {
        std::string line = partial.substr(0, end);
        partial.erase(0, end + 1);
        marker(kind, "text=%s", line.c_str());
        note_complaint_path(channels, line);
    }
}

}  // namespace

// The monotonic clock is unaffected by changes to the wall time, so deadlines built on it hold.
long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool open_channels(daemon_channels& channels, const char* notify_path, const char* log_path)
{
    channels.notify = bound_datagram_socket(notify_path);
    if (!channels.notify.valid())
        return false;
    if (log_path != nullptr) {
        channels.log = bound_datagram_socket(log_path);
        if (!channels.log.valid())
            return false;
    }
    return true;
}

// Returns the child's pid, or -1 with the pipe ends closed again. A failed exec is not seen here:
// it shows up later as exit status 127.
pid_t start_daemon(daemon_channels& channels, const char* notify_path, char** argv)
{
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        return -1;
    if (pipe2(err, O_CLOEXEC) < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    pid_t child = fork();
    if (child < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        return -1;
    }
    if (child == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        // dup2 clears close-on-exec on the copy, so the daemon keeps its standard streams while
        // the original pipe ends close at exec.
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        setenv("NOTIFY_SOCKET", notify_path, 1);
        execv(argv[0], argv);
        _exit(127);
    }
    // While the parent held a write end, its reads would never reach end of file after the daemon
    // exits.
    close(out[1]);
    close(err[1]);
    channels.out.reset(out[0]);
    channels.err.reset(err[0]);
    return child;
}

// Returns after the first batch of activity, not after the full timeout, so callers loop. With no
// valid descriptor left, poll simply sleeps for timeout_ms.
void pump_channels(daemon_channels& channels, int timeout_ms)
{
    pollfd watched[4];
    nfds_t count = 0;
    for (const unique_fd* fd : {&channels.notify, &channels.log, &channels.out, &channels.err})
        if (fd->valid())
            watched[count++] = pollfd{fd->get(), POLLIN, 0};
    if (poll(watched, count, timeout_ms) <= 0)
        return;
    for (nfds_t i = 0; i < count; ++i) {
        // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read
        // that follows finds the end of file.
        if (watched[i].revents == 0)
            continue;
        int fd = watched[i].fd;
        if (fd == channels.notify.get())
            read_datagrams(channels, fd, false);
        else if (fd == channels.log.get())
            read_datagrams(channels, fd, true);
        else if (fd == channels.out.get())
            read_lines(channels, channels.out, channels.out_partial, "stdout");
        else if (fd == channels.err.get())
            read_lines(channels, channels.err, channels.err_partial, "stderr");
    }
}

// Pumping while waiting keeps a talkative daemon from blocking on a full pipe. A successful wait
// reaps the child; after -1 for a passed deadline it is still running and still the caller's to
// reap.
int wait_pumping(daemon_channels& channels, pid_t child, int timeout_ms)
{
    if (child < 0)
        return -1;  // never waitpid(-1): that would take any child
    int status = -1;
    bool exited = pump_until(channels, timeout_ms, [&] {
        return waitpid(child, &status, WNOHANG) == child;
    });
    return exited ? status : -1;
}
