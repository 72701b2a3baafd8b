#include "audit_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillward_test {

audit_lock::audit_lock(on_signal signals)
{
    mkdir("/run/lock", 0755);  // present on Debian; harmless when it is
    int fd = open(AUDIT_LOCK_PATH, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        problem_ = std::string("open ") + AUDIT_LOCK_PATH + ": " + std::strerror(errno);
        return;
    }
    int r;
    do {
        r = flock(fd, LOCK_EX);
    } while (r < 0 && errno == EINTR && signals == on_signal::wait_on);
    if (r < 0) {
        problem_ = std::string("flock: ") + std::strerror(errno);
        close(fd);
        return;
    }
    fd_ = fd;
}

audit_lock::~audit_lock()
{
    if (fd_ >= 0)
        close(fd_);  // closing the last descriptor releases the flock
}

}  // namespace quillward_test
