#include "common/journal_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "common/unique_fd.h"

namespace {

constexpr char journal_socket_path[] = "/run/systemd/journal/socket";

unique_fd journal_socket;     // connected while sends succeed
time_t last_failed_connect = -1;  // the second of the last attempt that failed

bool connect_journal()
{
    time_t now = time(nullptr);
    if (now == last_failed_connect)
        return false;
    journal_socket.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, journal_socket_path, sizeof journal_socket_path);
    if (journal_socket.valid() &&
        connect(journal_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Room for the largest entry in one datagram.
        int room = static_cast<int>(journal_entry::capacity);
        setsockopt(journal_socket.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        return true;
    }
    journal_socket.reset();
    last_failed_connect = now;
    return false;
}

void append(journal_entry& entry, const void* bytes, std::size_t size)
{
    if (entry.cut || size > journal_entry::capacity - entry.used) {
        entry.cut = true;
        return;
    }
    if (size != 0)
        std::memcpy(entry.data + entry.used, bytes, size);
    entry.used += size;
}

}  // namespace

void entry_clear(journal_entry& entry)
{
    entry.used = 0;
    entry.cut = false;
}

void entry_add(journal_entry& entry, std::string_view name, std::string_view value)
{
    append(entry, name.data(), name.size());
    if (value.find('\n') == std::string_view::npos) {
        append(entry, "=", 1);
    } else {
        append(entry, "\n", 1);
        unsigned char length[8];
        std::uint64_t size = value.size();
        for (unsigned char& byte : length) {
            byte = static_cast<unsigned char>(size & 0xff);
            size >>= 8;
        }
        append(entry, length, sizeof length);
    }
    append(entry, value.data(), value.size());
    append(entry, "\n", 1);
}

bool journal_connected()
{
    return journal_socket.valid() || connect_journal();
}

bool send_journal_entry(const journal_entry& entry)
{
    if (entry.cut || !journal_connected())
        return false;
    int saved_errno = errno;
    ssize_t sent;
    do
        sent = send(journal_socket.get(), entry.data, entry.used, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    bool whole = sent == static_cast<ssize_t>(entry.used);
    if (!whole)
        journal_socket.reset();  // the journal went away, or refused this entry
    errno = saved_errno;
    return whole;
}

void close_journal()
{
    journal_socket.reset();
    last_failed_connect = -1;
}
