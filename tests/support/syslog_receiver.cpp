/*
 * Receives syslog datagrams on a unix socket of its own and keeps them as entries a test can query
 * or wait for. A reader thread takes each datagram, parses it and appends the result under the
 * mutex, then signals the condition variable on which wait_for() and settle() sleep. settle()
 * sends a marker through the same socket and waits until it is counted, so datagrams queued before
 * the marker have been stored when it returns true. A byte on the stop pipe ends the thread.
 */
#include "syslog_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "child_process.h"

namespace quillward_test {

namespace {
// Starts with a control character, not '<', so no well-formed syslog datagram can equal it.
constexpr std::string_view SETTLE_MARKER = "\x01quillward-test settle";
}

std::optional<syslog_entry> parse_syslog_datagram(std::string_view datagram)
{
    syslog_entry entry;
    entry.raw = std::string(datagram);
    std::string_view rest = datagram;
    // A stream connection ends each message with a zero byte; a datagram has none.
    while (!rest.empty() && rest.back() == '\0')
        rest.remove_suffix(1);

    if (rest.size() < 3 || rest[0] != '<')
        return std::nullopt;
    std::size_t close = rest.find('>');
    // The '>' must follow one to three characters: for "<11>" close is 3 and for "<191>" it is 4.
    if (close == std::string_view::npos || close == 1 || close > 4)
        return std::nullopt;
    int pri = 0;
    for (char c : rest.substr(1, close - 1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        pri = pri * 10 + (c - '0');
    }
    entry.facility = pri / 8;
    entry.severity = pri % 8;
    rest.remove_prefix(close + 1);

    // "%h %e %T ": 15 characters and a space.
    if (rest.size() < 16 || rest[3] != ' ' || rest[6] != ' ' || rest[9] != ':' ||
        rest[12] != ':' || rest[15] != ' ')
        return std::nullopt;
    entry.timestamp = std::string(rest.substr(0, 15));
    rest.remove_prefix(16);

    std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view tag = rest.substr(0, colon);
    entry.message = std::string(rest.substr(colon + 2));
    std::size_t bracket = tag.find('[');
    if (bracket != std::string_view::npos && tag.back() == ']') {
        // The closing bracket is still in the string, but atoi stops at it: "42]" gives 42.
        entry.pid = std::atoi(std::string(tag.substr(bracket + 1)).c_str());
        tag = tag.substr(0, bracket);
    }
    entry.ident = std::string(tag);
    return entry;
}

syslog_receiver::syslog_receiver()
{
    char dir[] = "/tmp/quillward-log.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return;
    dir_ = dir;
    path_ = dir_ + "/log";
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // On failure fd_ keeps its old value and no thread starts; dir_ and path_ are already set, so
    // the destructor still removes what was created.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        pipe2(stop_pipe_, O_CLOEXEC) < 0) {
        close(fd);
        return;
    }
    // Large enough that a burst of complaints is never dropped by the kernel.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    // Set before the thread starts, because receive_loop() reads it without the mutex.
    fd_ = fd;
    reader_ = std::thread([this] { receive_loop(); });
}

syslog_receiver::~syslog_receiver()
{
    if (reader_.joinable()) {
        char stop = 0;
        (void)!write(stop_pipe_[1], &stop, 1);
        // The thread must end before the descriptors it polls are closed below.
        reader_.join();
    }
    for (int fd : {fd_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0)
            close(fd);
    if (!path_.empty())
        unlink(path_.c_str());
    if (!dir_.empty())
        rmdir(dir_.c_str());
}

void syslog_receiver::receive_loop()
{
    for (;;) {
        pollfd waiting[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0)
            continue;
        if (waiting[0].revents & POLLIN) {
            char buffer[65536];
            // MSG_DONTWAIT keeps the thread from blocking here, where it would not notice the stop
            // pipe.
            ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n >= 0) {
                std::string_view datagram(buffer, static_cast<std::size_t>(n));
                if (datagram == SETTLE_MARKER) {
                    std::lock_guard<std::mutex> hold(mutex_);
                    ++markers_seen_;
                    arrived_.notify_all();
                    continue;
                }
                syslog_entry entry;
                // A datagram that does not parse is kept too, with its raw text alone, so a test
                // that counts entries notices it.
                if (auto parsed = parse_syslog_datagram(datagram))
                    entry = std::move(*parsed);
                else
                    entry.raw = std::string(datagram);
                std::lock_guard<std::mutex> hold(mutex_);
                entries_.push_back(std::move(entry));
                arrived_.notify_all();
            }
            continue;  // drain datagrams before looking at the stop pipe
        }
        // The stop byte is never read, so the pipe stays readable while queued datagrams are
        // drained first.
        if (waiting[1].revents != 0)
            return;
    }
}

std::vector<syslog_entry> syslog_receiver::entries() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
}

std::optional<syslog_entry> syslog_receiver::wait_for(
    const std::function<bool(const syslog_entry&)>& match, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + scaled_timeout(timeout);
    // The mutex is held while match runs, so match must not call entries() or another method that
    // locks it.
    std::unique_lock<std::mutex> hold(mutex_);
    // Counts the entries already tried and keeps its value across wakeups, so match sees an entry
    // once.
    std::size_t seen = 0;
    for (;;) {
        for (; seen < entries_.size(); ++seen)
            if (match(entries_[seen]))
                return entries_[seen];
        if (arrived_.wait_until(hold, deadline) == std::cv_status::timeout) {
            // The lock is held again after a timeout and an entry may have arrived meanwhile, so
            // the rest is tried once more.
            for (; seen < entries_.size(); ++seen)
                if (match(entries_[seen]))
                    return entries_[seen];
            return std::nullopt;
        }
    }
}

std::optional<syslog_entry> syslog_receiver::wait_for_message(std::string_view text,
                                                              std::chrono::milliseconds timeout) const
{
    std::string wanted(text);
    return wait_for(
        [&](const syslog_entry& e) { return e.message.find(wanted) != std::string::npos; }, timeout);
}

}  // namespace quillward_test

namespace quillward_test {

bool syslog_receiver::settle(std::chrono::milliseconds timeout) const
{
    if (fd_ < 0)
        return false;
    unsigned long wanted;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        wanted = ++markers_sent_;
    }
    int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ssize_t sent = sendto(sender, SETTLE_MARKER.data(), SETTLE_MARKER.size(), 0,
                          reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(sender);
    if (sent < 0)
        return false;
    std::unique_lock<std::mutex> hold(mutex_);
    // At least, not equal: when two callers settle at once, the count may pass the earlier number
    // before its caller wakes.
    return arrived_.wait_for(hold, timeout, [&] { return markers_seen_ >= wanted; });
}

}  // namespace quillward_test
