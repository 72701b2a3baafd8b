/*
 * Sends a syslog datagram to /dev/log straight from its parts, keeping the connected socket and
 * the formatted timestamp in the sender between calls. A send connects first when no socket is
 * open, and a failed send closes it, so the next call starts with a new connection. The sender is
 * changed without a lock, so calls on one sender must not overlap.
 */
#include "common/system_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>

#include <charconv>
#include <cstring>

namespace {

bool connect_log(system_log_sender& sender)
{
    sender.socket.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (sender.socket.valid() &&
        connect(sender.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return true;
    sender.socket.reset();
    return false;
}

// syslog()'s timestamp, "%h %e %T " of the local time in the C locale,
// remade only when the second changes.
std::string_view timestamp(system_log_sender& sender)
{
    time_t now = time(nullptr);
    if (now != sender.stamp_second) {
        tm local;
        // Should the conversion fail, the length is 0 and lines of this second go out without a
        // timestamp.
        sender.stamp_length = localtime_r(&now, &local) != nullptr
                                  ? std::strftime(sender.stamp, sizeof sender.stamp, "%h %e %T ", &local)
                                  : 0;
        sender.stamp_second = now;
    }
    return {sender.stamp, sender.stamp_length};
}

}  // namespace

bool send_system_log(system_log_sender& sender, int priority, const char* text)
{
    if (!sender.socket.valid() && !connect_log(sender))
        return false;
    // Without facility bits the user facility is added: LOG_WARNING (4) becomes 12, sent as
    // "<12>".
    if ((priority & LOG_FACMASK) == 0)
        priority |= LOG_USER;
    // "<PRIORITY>" by to_chars: no format string is read for every line sent.
    char head[16];
    head[0] = '<';
    // The bound leaves the last byte of `head` for the '>'; an int needs at most 11 characters, so
    // it fits.
    char* end = std::to_chars(head + 1, head + sizeof head - 1, priority).ptr;
    *end++ = '>';
    std::string_view stamp = timestamp(sender);
    std::size_t identity = std::strlen(program_invocation_short_name);
    std::size_t text_length = std::strlen(text);
    std::size_t head_length = static_cast<std::size_t>(end - head);
    if (head_length + stamp.size() + identity + 2 + text_length > system_log_datagram_room)
        return false;
    iovec parts[] = {
        {head, head_length},
        {const_cast<char*>(stamp.data()), stamp.size()},
        {program_invocation_short_name, identity},
        {const_cast<char*>(": "), 2},
        {const_cast<char*>(text), text_length},
    };
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = sizeof parts / sizeof parts[0];
    std::size_t used = head_length + stamp.size() + identity + 2 + text_length;
    // The send and the close after a failure may set errno; the value from before them is put
    // back.
    int saved_errno = errno;
    bool sent = sendmsg(sender.socket.get(), &message, MSG_NOSIGNAL) == static_cast<ssize_t>(used);
    if (!sent)
        sender.socket.reset();  // syslog() reconnects and tries again
    errno = saved_errno;
    return sent;
}

void close_system_log(system_log_sender& sender)
{
    sender.socket.reset();
}
