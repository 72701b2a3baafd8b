#include "audit_state.h"

#include <cerrno>

#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"
#include "audit_lock.h"

bool restore_audit_status(const audit_status& found)
{
    audit_status status{};
    // The field after backlog names the wait time (as a version number of 2
    // before 4.3, as a bit since) on every kernel that has one.
    status.mask = AUDIT_STATUS_ENABLED | AUDIT_STATUS_PID | AUDIT_STATUS_RATE_LIMIT |
                  AUDIT_STATUS_BACKLOG_LIMIT |
                  ((found.feature_bitmap & AUDIT_FEATURE_BITMAP_BACKLOG_WAIT_TIME) != 0
                       ? AUDIT_STATUS_BACKLOG_WAIT_TIME
                       : 0u);
    status.enabled = 0;
    status.pid = 0;
    status.rate_limit = found.rate_limit;
    status.backlog_limit = found.backlog_limit;
    status.backlog_wait_time = found.backlog_wait_time;
    return quillward_test::set_audit_status(status) == 0;
}

bool set_audit_backlog(unsigned limit, unsigned wait_time)
{
    audit_status status{};
    status.mask = AUDIT_STATUS_BACKLOG_LIMIT | AUDIT_STATUS_BACKLOG_WAIT_TIME;
    status.backlog_limit = limit;
    status.backlog_wait_time = wait_time;
    return quillward_test::set_audit_status(status) == 0;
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
    // A stop signal ends the wait: its handler is installed without
    // SA_RESTART, so the wait returns EINTR.
    quillward_test::audit_lock lock(quillward_test::audit_lock::on_signal::give_up);
    if (!lock.held())
        return false;
    lock.hold_until_exit();
    return true;
}
