/*
 * Turns watch rules and receiver settings into audit netlink messages and returns what the channel
 * made of them. The rules come from kernel_watch_rules(), and both adding and deleting go through
 * send_rule(), so a removal is built exactly like the rule it must match. Settings travel as a
 * zeroed audit_status whose mask says which fields count. The size from get_audit_status() feeds
 * audit_support_of(), which in turn decides whether the backlog wait time may be sent. Nothing is
 * remembered here between calls: the caller keeps the channel, rules, tuning and support.
 */
#include "audit/audit_requests.h"

#include <linux/audit.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audit/syscall_mask.h"

namespace {

int send_rule(audit_channel& channel, int type, std::string_view directory, const watch_rule& kind)
{
    // The fixed record followed by the path and the key, built on the stack.
    unsigned char message[sizeof(audit_rule_data) + AUDIT_DATA_MAX];
    // An empty key stands for an unkeyed rule: below, it drops both the key field and the key's
    // bytes.
    const std::string_view key = kind.keyed ? WATCH_RULE_KEY : std::string_view();
    // This bound keeps the copies inside `message`. The channel's own limit of 8952 payload bytes
    // is tighter: with the 1040-byte record and the 9-byte key, a path over 7903 bytes gets the
    // same -EINVAL from audit_request().
    if (directory.size() > AUDIT_DATA_MAX - key.size())
        return -EINVAL;
    audit_rule_data rule{};
    rule.flags = AUDIT_FILTER_EXIT;
    rule.action = AUDIT_ALWAYS;
    const syscall_mask mask = watch_rule_mask(*kind.abi, kind.with_openat2);
    std::memcpy(rule.mask, mask.data(), sizeof rule.mask);
    // The architecture first, as auditctl puts it: the kernel reads the mask
    // by the numbering that field names.
    std::uint32_t field = 0;
    // `field` advances with each entry, so the used entries stay contiguous from 0 whether or not
    // the optional ones are present: two at least, four at most.
    if (kind.names_arch) {
        rule.fields[field] = AUDIT_ARCH;
        rule.values[field] = kind.abi->arch;
        rule.fieldflags[field] = AUDIT_EQUAL;
        ++field;
    }
    rule.fields[field] = AUDIT_DIR;
    // A string field's value is its length, not its text. The kernel cuts the strings out of buf
    // in field order, without terminators, so the fields and the copies below must keep the same
    // order.
    rule.values[field] = static_cast<std::uint32_t>(directory.size());
    rule.fieldflags[field] = AUDIT_EQUAL;
    ++field;
    // The mask picks calls by number alone; this field narrows them to write access, so an open
    // just for reading does not match.
    rule.fields[field] = AUDIT_PERM;
    rule.values[field] = AUDIT_PERM_WRITE;
    rule.fieldflags[field] = AUDIT_EQUAL;
    ++field;
    // The key last, as auditctl puts it; its bytes follow the path's in buf.
    if (!key.empty()) {
        rule.fields[field] = AUDIT_FILTERKEY;
        rule.values[field] = static_cast<std::uint32_t>(key.size());
        rule.fieldflags[field] = AUDIT_EQUAL;
        ++field;
    }
    rule.field_count = field;
    // For "/srv/www" with the key this is 8 + 9 = 17, and the payload sent is 1040 + 17 = 1057
    // bytes.
    rule.buflen = static_cast<std::uint32_t>(directory.size() + key.size());
    std::memcpy(message, &rule, sizeof rule);
    std::memcpy(message + sizeof rule, directory.data(), directory.size());
    if (!key.empty())
        std::memcpy(message + sizeof rule + directory.size(), key.data(), key.size());
    return audit_request(channel, type, message, sizeof rule + rule.buflen);
}

}  // namespace

static_assert(sizeof(audit_rule_data) == 1040);
// The requests send the headers' whole structure: a kernel copies as much of
// it as its own holds and reads only the fields of the mask's bits.
static_assert(sizeof(audit_status) == 44);

namespace {

// The least size of a status that holds the field at `offset`.
constexpr std::size_t through(std::size_t offset)
{
    // The backlog wait time starts at byte 36, so a status must be at least 40 bytes long to hold
    // it; a 36-byte one does not.
    return offset + sizeof(std::uint32_t);
}

}  // namespace

audit_support audit_support_of(const audit_status& status, std::size_t size)
{
    audit_support kernel;
    kernel.status_size = size;
    // From 3.14 to 4.2 the field held a version number, 2
    // (AUDIT_VERSION_BACKLOG_WAIT_TIME): read as a bitmap it names the wait
    // time but not the backlog limit those kernels have too. So the size,
    // not the bitmap, tells the fields; the bitmap tells only what came after
    // the version (the lost reset).
    kernel.feature_bitmap =
        size >= through(offsetof(audit_status, feature_bitmap)) ? status.feature_bitmap : 0;
    return kernel;
}

bool has_backlog_wait_time(const audit_support& kernel)
{
    return kernel.status_size >= through(offsetof(audit_status, backlog_wait_time));
}

bool has_lost_reset(const audit_support& kernel)
{
    return (kernel.feature_bitmap & AUDIT_FEATURE_BITMAP_LOST_RESET) != 0;
}

int kernel_watch_rules(watch_rule (&rules)[WATCH_RULES_MAX], const syscall_abi& native)
{
    const syscall_abi* abis[2];
    int count = kernel_abis(abis, native);
    bool openat2 = kernel_has_openat2();
    // The initializer leaves `keyed` at its default, true. With one ABI the rule names no
    // architecture; with two, both do. A count of 0 leaves `rules` untouched.
    for (int i = 0; i < count; ++i)
        rules[i] = {abis[i], count > 1, openat2};
    return count;
}

int add_watch_rule(audit_channel& channel, std::string_view directory, const watch_rule& rule)
{
    return send_rule(channel, AUDIT_ADD_RULE, directory, rule);
}

int delete_watch_rule(audit_channel& channel, std::string_view directory, const watch_rule& rule)
{
    return send_rule(channel, AUDIT_DEL_RULE, directory, rule);
}

int add_watch_rules(audit_channel& channel, std::string_view directory, const watch_rule* rules,
                    int count)
{
    // -EEXIST is passed over, so repeating the call after a partial failure is harmless: it
    // completes the set. An empty list gives 0.
    for (int i = 0; i < count; ++i)
        if (int added = add_watch_rule(channel, directory, rules[i]); added < 0 && added != -EEXIST)
            return added;
    return 0;
}

int delete_watch_rules(audit_channel& channel, std::string_view directory,
                       const watch_rule* rules, int count)
{
    int failure = 0;
    bool any_deleted = false;
    for (int i = 0; i < count; ++i) {
        // With two rules, -ENOENT then success gives 0, -EPERM then success gives -EPERM, and
        // -ENOENT twice gives -ENOENT. An empty list also gives -ENOENT.
        int deleted = delete_watch_rule(channel, directory, rules[i]);
        if (deleted >= 0)
            any_deleted = true;
        else if (deleted != -ENOENT && failure == 0)
            failure = deleted;
    }
    if (failure != 0)
        return failure;
    return any_deleted ? 0 : -ENOENT;
}

int delete_unkeyed_watch_rules(audit_channel& channel, std::string_view directory,
                               const watch_rule* rules, int count)
{
    // Works on a copy, so the caller's rules keep their key; entries beyond WATCH_RULES_MAX are
    // ignored.
    watch_rule unkeyed[WATCH_RULES_MAX];
    int kept = count < WATCH_RULES_MAX ? count : WATCH_RULES_MAX;
    for (int i = 0; i < kept; ++i) {
        unkeyed[i] = rules[i];
        unkeyed[i].keyed = false;
    }
    return delete_watch_rules(channel, directory, unkeyed, kept);
}

int enable_auditing(audit_channel& channel, pid_t pid)
{
    audit_status status{};
    status.mask = AUDIT_STATUS_ENABLED | AUDIT_STATUS_PID | AUDIT_STATUS_RATE_LIMIT;
    status.enabled = 1;
    status.pid = static_cast<std::uint32_t>(pid);
    status.rate_limit = 0;
    // Records may arrive as soon as the kernel takes the pid, so the claim variant is used: it
    // leaves them queued instead of discarding them while waiting.
    return audit_claim_request(channel, AUDIT_SET, &status, sizeof status);
}

int disable_auditing(audit_channel& channel)
{
    audit_status status{};
    status.mask = AUDIT_STATUS_ENABLED | AUDIT_STATUS_PID;
    status.enabled = 0;
    // A pid of 0 means no receiver.
    status.pid = 0;
    return audit_request(channel, AUDIT_SET, &status, sizeof status);
}

int get_audit_status(audit_channel& status_channel, audit_status& status)
{
    std::size_t size = 0;
    int answered = audit_query(status_channel, AUDIT_GET, AUDIT_GET, &status, sizeof status,
                               AUDIT_STATUS_SIZE_LEAST, size);
    if (answered < 0)
        return answered;
    // At most a message's data (AUDIT_DATA_MAX): an int holds it.
    return static_cast<int>(size);
}

int claim_receiver(audit_channel& channel, pid_t pid)
{
    audit_status status{};
    // With only this bit set, the zeros in the other fields are ignored rather than applied as
    // settings.
    status.mask = AUDIT_STATUS_PID;
    status.pid = static_cast<std::uint32_t>(pid);
    return audit_claim_request(channel, AUDIT_SET, &status, sizeof status);
}

int apply_audit_tuning(audit_channel& channel, bool enable, const audit_tuning& tuning,
                       const audit_support& kernel)
{
    audit_status status{};
    // `enabled` is filled in below regardless, but without its bit here the kernel's present state
    // stands: `enable` false means leave alone, not switch off.
    status.mask = AUDIT_STATUS_RATE_LIMIT | AUDIT_STATUS_BACKLOG_LIMIT |
                  (has_backlog_wait_time(kernel) ? AUDIT_STATUS_BACKLOG_WAIT_TIME : 0u) |
                  (enable ? AUDIT_STATUS_ENABLED : 0u);
    status.enabled = 1;
    status.rate_limit = tuning.rate_limit;
    status.backlog_limit = tuning.backlog_limit;
    if (has_backlog_wait_time(kernel))
        status.backlog_wait_time = tuning.backlog_wait_time;
    return audit_request(channel, AUDIT_SET, &status, sizeof status);
}

int set_auditing_enabled(audit_channel& channel, bool enabled)
{
    audit_status status{};
    status.mask = AUDIT_STATUS_ENABLED;
    status.enabled = enabled ? 1 : 0;
    return audit_request(channel, AUDIT_SET, &status, sizeof status);
}

int release_receiver(audit_channel& channel, const audit_tuning& tuning, bool locked,
                     const audit_support& kernel)
{
    audit_status status{};
    // A locked kernel would refuse the whole request over one forbidden setting, so the mask is
    // cut down to the pid; the fields filled in below then have no effect.
    status.mask = AUDIT_STATUS_PID;
    if (!locked)
        status.mask |= AUDIT_STATUS_ENABLED | AUDIT_STATUS_RATE_LIMIT |
                       AUDIT_STATUS_BACKLOG_LIMIT |
                       (has_backlog_wait_time(kernel) ? AUDIT_STATUS_BACKLOG_WAIT_TIME : 0u);
    status.enabled = 0;
    status.pid = 0;
    status.rate_limit = tuning.rate_limit;
    status.backlog_limit = tuning.backlog_limit;
    if (has_backlog_wait_time(kernel))
        status.backlog_wait_time = tuning.backlog_wait_time;
    return audit_request(channel, AUDIT_SET, &status, sizeof status);
}
