// A journal of the test's own: a unix datagram socket that receives the
// entries the daemon sends by the journal's native protocol, read
// continuously by a thread of its own. Bound at /run/systemd/journal/socket in
// the daemon's mount namespace by daemon_process::use_journal().
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillward_test {

// The fields of one entry by name, as sent (a field sent twice keeps the last).
using journal_fields = std::map<std::string, std::string>;

// Parses one datagram: "NAME=VALUE\n" fields, or "NAME\n", the value's
// length as 64-bit little endian, the value and "\n". Nothing when it is not
// in that form.
std::optional<journal_fields> parse_journal_datagram(std::string_view datagram);

class journal_receiver {
public:
    journal_receiver();
    ~journal_receiver();
    journal_receiver(const journal_receiver&) = delete;
    journal_receiver& operator=(const journal_receiver&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& socket_path() const { return path_; }

    // Every entry so far, in arrival order; datagrams that do not parse count
    // in malformed().
    std::vector<journal_fields> entries() const;
    int malformed() const;

    // Waits until an entry's MESSAGE is `message`; returns it.
    std::optional<journal_fields> wait_for_message(const std::string& message,
                                                   std::chrono::milliseconds timeout) const;

private:
    void receive_loop();

    int fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::string dir_;
    std::string path_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<journal_fields> entries_;
    int malformed_ = 0;
    std::thread reader_;
};

}  // namespace quillward_test
