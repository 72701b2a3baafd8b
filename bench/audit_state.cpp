#include "audit_state.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"

bool query_audit_status(audit_status& status)
{
    audit_channel channel;
    if (audit_channel_open(channel) < 0 || audit_request(channel, AUDIT_GET, nullptr, 0) < 0)
        return false;
    // The status reply and the acknowledgement come in either order.
    static audit_reply_record reply;
    for (int tries = 0; tries < 20; ++tries) {
        pollfd waiting{channel.fd.get(), POLLIN, 0};
        if (poll(&waiting, 1, 500) <= 0)
            continue;
        if (audit_get_reply(channel, reply, MSG_DONTWAIT) <= 0 || reply.type != AUDIT_GET)
            continue;
        status = audit_status{};
        std::size_t size = reply.len - NLMSG_HDRLEN;
        std::memcpy(&status, reply.payload, size < sizeof status ? size : sizeof status);
        return true;
    }
    return false;
}

bool restore_audit_status(const audit_status& found)
{
    audit_channel channel;
    if (audit_channel_open(channel) < 0)
        return false;
    audit_status status{};
    status.mask = AUDIT_STATUS_ENABLED | AUDIT_STATUS_PID | AUDIT_STATUS_RATE_LIMIT |
                  AUDIT_STATUS_BACKLOG_LIMIT | AUDIT_STATUS_BACKLOG_WAIT_TIME;
    status.enabled = 0;
    status.pid = 0;
    status.rate_limit = found.rate_limit;
    status.backlog_limit = found.backlog_limit;
    status.backlog_wait_time = found.backlog_wait_time;
    return audit_request(channel, AUDIT_SET, &status, sizeof status) >= 0;
}

bool set_audit_backlog(unsigned limit, unsigned wait_time)
{
    audit_channel channel;
    if (audit_channel_open(channel) < 0)
        return false;
    audit_status status{};
    status.mask = AUDIT_STATUS_BACKLOG_LIMIT | AUDIT_STATUS_BACKLOG_WAIT_TIME;
    status.backlog_limit = limit;
    status.backlog_wait_time = wait_time;
    return audit_request(channel, AUDIT_SET, &status, sizeof status) >= 0;
}

bool remove_watch_rule(std::string_view directory)
{
    audit_channel channel;
    // The daemon's own rules for the directory: one per ABI the kernel runs.
    watch_rule rules[WATCH_RULES_MAX];
    const int rule_count = kernel_watch_rules(rules);
    if (audit_channel_open(channel) < 0)
        return false;
    int deleted = delete_watch_rules(channel, directory, rules, rule_count);
    return deleted >= 0 || deleted == -ENOENT;
}

bool take_audit_lock()
{
    int fd = open("/run/lock/quillward-audit.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A stop signal ends the wait: its handler is installed without
    // SA_RESTART, so the wait returns EINTR.
    if (flock(fd, LOCK_EX) < 0) {
        close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the lock lasts as long as the process
}
