#include "analysis/creation_checks.h"

#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "analysis/complaints.h"
#include "common/owned_string.h"
#include "common/unique_fd.h"
#include "daemon/daemon_state.h"
#include "daemon/settings.h"

tail_queue<pending_check> pending_checks;

namespace {

void free_check(pending_check* check)
{
    if (check->timer >= 0)
        close(check->timer);
    check->~pending_check();
    std::free(check);
}

}  // namespace

void schedule_creation_check(const char* comm, const char* path)
{
    std::size_t path_size = std::strlen(path) + 1;
    std::size_t comm_size = std::strlen(comm) + 1;
    std::unique_ptr<void, free_deleter> block(
        std::malloc(sizeof(pending_check) + path_size + comm_size));
    if (!block)
        return;

    unique_fd timer(timerfd_create(CLOCK_MONOTONIC, 0));
    if (!timer.valid())
        return;
    itimerspec delay{};
    delay.it_value.tv_sec = settings.create_delay;
    if (timerfd_settime(timer.get(), 0, &delay, nullptr) < 0)
        return;  // a negative delay cannot be armed

    auto* check = new (block.get()) pending_check;
    check->path = reinterpret_cast<char*>(check + 1);
    std::memcpy(check->path, path, path_size);
    char* comm_copy = check->path + path_size;
    std::memcpy(comm_copy, comm, comm_size);
    check->comm = comm_copy;
    check->registration.events = EPOLLIN;
    check->registration.data.ptr = check;
    if (epoll_ctl(epoll_descriptor, EPOLL_CTL_ADD, timer.get(), &check->registration) < 0)
        return;

    check->timer = timer.release();
    block.release();
    tail_queue_append(pending_checks, check);
}

void finish_creation_check(pending_check* check)
{
    tail_queue_remove(pending_checks, check);
    struct stat status;
    if (stat(check->path, &status) == 0 && status.st_size != 0)
        complain(check->comm, check->path, true);
    free_check(check);  // closing the timer also takes it out of the epoll set
}

void release_pending_checks()
{
    while (pending_check* check = pending_checks.first) {
        tail_queue_remove(pending_checks, check);
        free_check(check);
    }
}
