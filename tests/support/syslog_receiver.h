// A system logger of the test's own: a unix datagram socket that receives what
// the daemon's syslog() sends, read continuously by a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillward_test {

// One datagram as glibc's syslog sends it to /dev/log:
// "<PRI>Mmm dd hh:mm:ss IDENT[PID]: MESSAGE" ("[PID]" only with LOG_PID).
struct syslog_entry {
    int facility = -1;   // LOG_USER is 1 (priority 8..15), PRI / 8
    int severity = -1;   // LOG_ERR is 3, LOG_CRIT 2; PRI % 8
    std::string timestamp;
    std::string ident;   // the executable's name when openlog was not called
    int pid = -1;        // -1 when the datagram carries none
    std::string message;
    std::string raw;     // the datagram as received
};

// Parses one datagram; nothing when it is not in that form.
std::optional<syslog_entry> parse_syslog_datagram(std::string_view datagram);

class syslog_receiver {
public:
    // Binds a fresh socket in a private temporary directory.
    syslog_receiver();
    ~syslog_receiver();
    syslog_receiver(const syslog_receiver&) = delete;
    syslog_receiver& operator=(const syslog_receiver&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& socket_path() const { return path_; }

    // Every entry so far, in arrival order (unparsable datagrams are kept
    // with severity -1 and the bytes in `raw`).
    std::vector<syslog_entry> entries() const;

    // Waits until some entry satisfies `match`; returns it, or nothing after
    // `timeout`.
    std::optional<syslog_entry> wait_for(const std::function<bool(const syslog_entry&)>& match,
                                         std::chrono::milliseconds timeout) const;
    // The same for an entry whose message contains `text`.
    std::optional<syslog_entry> wait_for_message(std::string_view text,
                                                 std::chrono::milliseconds timeout) const;

    // Returns once every datagram sent before the call has been taken in
    // (a marker of its own goes through the same queue); false on timeout.
    // Use before asserting that nothing, or nothing more, was logged.
    bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void receive_loop();

    int fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::string dir_;
    std::string path_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<syslog_entry> entries_;
    unsigned long markers_seen_ = 0;
    mutable unsigned long markers_sent_ = 0;
    std::thread reader_;
};

}  // namespace quillward_test
