#include "audit/audit_requests.h"

#include <linux/audit.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "audit/syscall_mask.h"

namespace {

int send_rule(audit_channel& channel, int type, std::string_view directory)
{
    // The fixed record followed by the path, built on the stack.
    unsigned char message[sizeof(audit_rule_data) + AUDIT_DATA_MAX];
    if (directory.size() > AUDIT_DATA_MAX)
        return -EINVAL;
    audit_rule_data rule{};
    rule.flags = AUDIT_FILTER_EXIT;
    rule.action = AUDIT_ALWAYS;
    rule.field_count = 2;
    const syscall_mask mask = watch_rule_mask();
    std::memcpy(rule.mask, mask.data(), sizeof rule.mask);
    rule.fields[0] = AUDIT_DIR;
    rule.values[0] = static_cast<std::uint32_t>(directory.size());
    rule.fieldflags[0] = AUDIT_EQUAL;
    rule.fields[1] = AUDIT_PERM;
    rule.values[1] = AUDIT_PERM_WRITE;
    rule.fieldflags[1] = AUDIT_EQUAL;
    rule.buflen = static_cast<std::uint32_t>(directory.size());
    std::memcpy(message, &rule, sizeof rule);
    std::memcpy(message + sizeof rule, directory.data(), directory.size());
    return audit_request(channel, type, message, sizeof rule + directory.size());
}

}  // namespace

static_assert(sizeof(audit_rule_data) == 1040);
static_assert(sizeof(audit_status) == 44);

int add_watch_rule(audit_channel& channel, std::string_view directory)
{
    return send_rule(channel, AUDIT_ADD_RULE, directory);
}

int delete_watch_rule(audit_channel& channel, std::string_view directory)
{
    return send_rule(channel, AUDIT_DEL_RULE, directory);
}

int enable_auditing(audit_channel& channel, pid_t pid)
{
    audit_status status{};
    status.mask = AUDIT_STATUS_ENABLED | AUDIT_STATUS_PID | AUDIT_STATUS_RATE_LIMIT;
    status.enabled = 1;
    status.pid = static_cast<std::uint32_t>(pid);
    status.rate_limit = 0;
    return audit_request(channel, AUDIT_SET, &status, sizeof status);
}

int disable_auditing(audit_channel& channel)
{
    audit_status status{};
    status.mask = AUDIT_STATUS_ENABLED | AUDIT_STATUS_PID;
    status.enabled = 0;
    status.pid = 0;
    return audit_request(channel, AUDIT_SET, &status, sizeof status);
}
