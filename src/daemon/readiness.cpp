#include "daemon/readiness.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "common/unique_fd.h"

int announce_ready(const char* socket_name)
{
    if (socket_name == nullptr || socket_name[0] == '\0')
        return 0;
    if (socket_name[0] != '/' && socket_name[0] != '@')
        return -EAFNOSUPPORT;  // systemd's vsock: addresses are for virtual machines' managers
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(socket_name);
    if (length >= sizeof address.sun_path)
        return -ENAMETOOLONG;
    std::memcpy(address.sun_path, socket_name, length);
    socklen_t address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    if (socket_name[0] == '@')
        address.sun_path[0] = '\0';  // abstract: exactly the name's bytes, no terminating zero
    else
        ++address_length;            // a path with its terminating zero

    unique_fd socket_fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_fd.valid())
        return -errno;
    static constexpr char message[] = "READY=1";
    iovec text;  // set field by field: an initialised one is copied from writable data
    text.iov_base = const_cast<char*>(message);
    text.iov_len = sizeof message - 1;
    msghdr datagram{};
    datagram.msg_name = &address;
    datagram.msg_namelen = address_length;
    datagram.msg_iov = &text;
    datagram.msg_iovlen = 1;
    ssize_t sent;
    do {
        sent = sendmsg(socket_fd.get(), &datagram, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? -errno : 1;
}
