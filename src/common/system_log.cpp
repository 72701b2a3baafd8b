#include "common/system_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

#include <charconv>
#include <cstring>
#include <ctime>

#include "common/unique_fd.h"
#include "common/log_line.h"

namespace {

unique_fd log_socket;  // connected to /dev/log while sends succeed

bool connect_log()
{
    log_socket.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (log_socket.valid() &&
        connect(log_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return true;
    log_socket.reset();
    return false;
}

// syslog()'s timestamp, "%h %e %T " of the local time in the C locale,
// remade only when the second changes.
const char* timestamp(std::size_t& length)
{
    static time_t made_for = -1;
    static char text[32];
    static std::size_t text_length = 0;
    time_t now = time(nullptr);
    if (now != made_for) {
        tm local;
        text_length = localtime_r(&now, &local) != nullptr
                          ? std::strftime(text, sizeof text, "%h %e %T ", &local)
                          : 0;
        made_for = now;
    }
    length = text_length;
    return text;
}

// Room for the header and the longest line the daemon writes.
char datagram[64 + log_line::capacity + 256];

}  // namespace

bool send_system_log(int priority, const char* text)
{
    if (!log_socket.valid() && !connect_log())
        return false;
    if ((priority & LOG_FACMASK) == 0)
        priority |= LOG_USER;
    std::size_t stamp_length;
    const char* stamp = timestamp(stamp_length);
    // "<PRIORITY>" by to_chars: no format string is read for every line sent.
    datagram[0] = '<';
    char* end = std::to_chars(datagram + 1, datagram + 15, priority).ptr;
    *end++ = '>';
    std::size_t used = static_cast<std::size_t>(end - datagram);
    std::memcpy(datagram + used, stamp, stamp_length);
    used += stamp_length;
    std::size_t identity = std::strlen(program_invocation_short_name);
    std::size_t text_length = std::strlen(text);
    if (used + identity + 2 + text_length > sizeof datagram)
        return false;
    std::memcpy(datagram + used, program_invocation_short_name, identity);
    used += identity;
    datagram[used++] = ':';
    datagram[used++] = ' ';
    std::memcpy(datagram + used, text, text_length);
    used += text_length;
    int saved_errno = errno;
    bool sent = send(log_socket.get(), datagram, used, MSG_NOSIGNAL) == static_cast<ssize_t>(used);
    if (!sent)
        log_socket.reset();  // syslog() reconnects and tries again
    errno = saved_errno;
    return sent;
}

void close_system_log()
{
    log_socket.reset();
}
