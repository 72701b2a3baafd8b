// Once per test process, as root: a mount namespace of its own with an empty
// /dev and /run, where the tests put their own sockets at /dev/log and
// /run/systemd/journal/socket; the machine's stay untouched.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/unique_fd.h"

inline std::string private_mounts()
{
    static std::string failed = [] {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno) + " (run as root)";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
            mkdir("/run/systemd", 0755) != 0 || mkdir("/run/systemd/journal", 0755) != 0)
            return std::string("mount: ") + std::strerror(errno);
        return std::string();
    }();
    return failed;
}

// A datagram socket bound at `path` (anything there before removed).
inline unique_fd bound_socket(const char* path)
{
    unlink(path);
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return unique_fd();
    int size = 1 << 20;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    return fd;
}

// The next datagram on `fd`, or "" when none came within `wait_ms`.
inline std::string next_datagram(int fd, int wait_ms = 1000)
{
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, wait_ms) != 1)
        return "";
    static char buffer[1 << 18];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n < 0 ? "" : std::string(buffer, static_cast<std::size_t>(n));
}
