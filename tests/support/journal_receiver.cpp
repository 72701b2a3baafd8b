/*
 * Binds a datagram socket and, on its own thread, parses each datagram sent to it in the journal's
 * native format into a set of fields. Parsed entries and a count of malformed datagrams are kept
 * under mutex_, and each arrival wakes wait_for_message(). The destructor stops the thread before
 * it closes the descriptors.
 */
#include "journal_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "child_process.h"

namespace quillward_test {

std::optional<journal_fields> parse_journal_datagram(std::string_view rest)
{
    journal_fields fields;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        // Only the first '=' on the line separates, so "A=b=c" gives A the value "b=c". A line
        // without one is a name followed by a length-prefixed binary value.
        std::size_t equals = rest.substr(0, end).find('=');
        if (equals != std::string_view::npos) {
            fields[std::string(rest.substr(0, equals))] =
                std::string(rest.substr(equals + 1, end - equals - 1));
            rest.remove_prefix(end + 1);
            continue;
        }
        std::string name(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        if (name.empty() || rest.size() < 8)
            return std::nullopt;
        std::uint64_t length = 0;
        // The length is little-endian, so the bytes are taken from the last to the first: 5
        // followed by seven zeros gives 5.
        for (int i = 7; i >= 0; --i)
            length = length << 8 | static_cast<unsigned char>(rest[static_cast<std::size_t>(i)]);
        rest.remove_prefix(8);
        // The bound is checked before rest[length] is read. For "ab\ncd\n" with length 5, the size
        // is 6 and rest[5] is the closing newline, so the value may itself hold newlines.
        if (length >= rest.size() || rest[length] != '\n')
            return std::nullopt;
        fields[name] = std::string(rest.substr(0, length));
        rest.remove_prefix(length + 1);
    }
    return fields;
}

journal_receiver::journal_receiver()
{
    char dir[] = "/tmp/quillward-journal.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return;
    dir_ = dir;
    path_ = dir_ + "/socket";
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        pipe2(stop_pipe_, O_CLOEXEC) < 0) {
        close(fd);
        return;
    }
    int size = 8 << 20;  // as the journal's own
    // Going past the system's limit needs privilege; without it the call fails and the default
    // size stays.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    // Set before the thread starts, as receive_loop() polls it without a lock.
    fd_ = fd;
    reader_ = std::thread([this] { receive_loop(); });
}

journal_receiver::~journal_receiver()
{
    if (reader_.joinable()) {
        char stop = 0;
        (void)!write(stop_pipe_[1], &stop, 1);
        reader_.join();
    }
    for (int fd : {fd_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0)
            close(fd);
    // The socket file must go first, since rmdir() removes only an empty directory.
    if (!path_.empty())
        unlink(path_.c_str());
    if (!dir_.empty())
        rmdir(dir_.c_str());
}

void journal_receiver::receive_loop()
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        pollfd waiting[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0)
            continue;
        if (waiting[0].revents & POLLIN) {
            ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n >= 0) {
                // Parsed before the lock is taken, so readers of the entries are not held up.
                auto parsed = parse_journal_datagram(
                    std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                std::lock_guard<std::mutex> hold(mutex_);
                if (parsed)
                    entries_.push_back(std::move(*parsed));
                else
                    ++malformed_;
                arrived_.notify_all();
            }
            // Goes back to poll() without looking at the stop pipe, so datagrams already queued
            // are taken in before the thread ends.
            continue;
        }
        if (waiting[1].revents != 0)
            return;
    }
}

std::vector<journal_fields> journal_receiver::entries() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
}

int journal_receiver::malformed() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return malformed_;
}

std::optional<journal_fields> journal_receiver::wait_for_message(
    const std::string& message, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + scaled_timeout(timeout);
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        // Entries are searched before each wait, so a message that arrived before the call is
        // found.
        for (const journal_fields& entry : entries_) {
            auto found = entry.find("MESSAGE");
            if (found != entry.end() && found->second == message)
                return entry;
        }
        if (arrived_.wait_until(hold, deadline) == std::cv_status::timeout)
            return std::nullopt;
    }
}

}  // namespace quillward_test
