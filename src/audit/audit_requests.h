// The requests with which the daemon takes over kernel auditing and gives it
// back. Each returns what audit_request() returns: a positive sequence number
// when the kernel accepted, a negative errno value when it (or the channel)
// refused; those that make a socket the receiver (claim_receiver,
// enable_auditing) what audit_claim_request() returns. None ends the process:
// the caller decides what is fatal.
#pragma once

#include <linux/audit.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audit/abi/abi.h"
#include "audit/netlink_channel.h"

// The key every rule of the daemon carries (AUDIT_FILTERKEY). The kernel
// writes the key of the first rule that matched a call at the end of its
// system-call record (`key="quillward"`; `key=(null)` for a rule without
// one), so a record with it was matched by a watch rule below a watched
// directory, whatever its names say.
constexpr std::string_view WATCH_RULE_KEY = "quillward";

// One rule of a watched directory: the ABI whose numbers its mask holds,
// whether it names that ABI (a kernel of two ABIs compares a mask with the
// numbering of whichever ABI the calling program uses, so there every rule
// must name its own; a kernel of one keeps the plain rule), whether it
// selects openat2 (kernels from 5.6), and whether it carries the key. The
// kernel tells rules apart by every field, the key among them: the same rule
// without the key (as releases before it installed theirs) is another rule.
struct watch_rule {
    const syscall_abi* abi = &abi_native;
    bool names_arch = false;
    bool with_openat2 = false;
    bool keyed = true;
};

// Up to one rule per ABI the kernel runs.
constexpr int WATCH_RULES_MAX = 2;

// The rules the running kernel needs for every watched directory: one per
// ABI it executes (kernel_abis(), `native` the daemon's own), with openat2
// where it has it. Returns the count, 1 or 2; 0 for a `native` ABI that is
// not supported (abi_supported()), for which no rule can be made.
int kernel_watch_rules(watch_rule (&rules)[WATCH_RULES_MAX],
                       const syscall_abi& native = abi_native);

// An exit rule for every watched call of `rule`'s ABI that opens, creates or
// truncates a file for writing anywhere below `directory` (a resolved path),
// with the key unless the rule is unkeyed. A rule the kernel already holds
// is refused with -EEXIST; a path too long for one message beside the key
// with -EINVAL, before anything is sent.
int add_watch_rule(audit_channel& channel, std::string_view directory, const watch_rule& rule);

// The same rule, removed; -ENOENT when the kernel holds none such.
int delete_watch_rule(audit_channel& channel, std::string_view directory, const watch_rule& rule);

// All of a directory's rules, `rules[0..count)`, in order. A rule the kernel
// already holds counts as installed. 0 once all are in; else the first other
// refusal, the rules before it staying installed.
int add_watch_rules(audit_channel& channel, std::string_view directory, const watch_rule* rules,
                    int count);

// All of them removed, each tried whatever became of the others. 0 when at
// least one was there and every removal succeeded or found none; -ENOENT
// when the kernel held none; else the first other refusal.
int delete_watch_rules(audit_channel& channel, std::string_view directory,
                       const watch_rule* rules, int count);

// The same for the rules without the key: what a daemon of a release before
// it left in the kernel (the rules stay after a stop, and after a kill).
// Such a rule lies before the daemon's own in the kernel's list and so
// matches first: the records would carry no key.
int delete_unkeyed_watch_rules(audit_channel& channel, std::string_view directory,
                               const watch_rule* rules, int count);

// The kernel's settings that decide what happens to records when the
// receiver falls behind: put back at the stop as they were found.
struct audit_tuning {
    std::uint32_t rate_limit = 0;         // records a second; 0: no limit
    std::uint32_t backlog_limit = 0;      // records queued for the receiver before any is dropped
    // Jiffies a writer is held while the queue is full; 0, and never sent,
    // on a kernel without it (has_backlog_wait_time()).
    std::uint32_t backlog_wait_time = 0;
};

// struct audit_status has grown at its end, one field at a time, and a
// kernel answers AUDIT_GET with its own: 32 bytes (mask to backlog) up to
// 3.13, 36 with the version field alone (later named feature_bitmap), 40
// with backlog_wait_time from 3.14 to 5.9, 44 with backlog_wait_time_actual
// from 5.10. Anything shorter than the first is no status.
constexpr std::size_t AUDIT_STATUS_SIZE_LEAST =
    offsetof(audit_status, backlog) + sizeof(std::uint32_t);
static_assert(AUDIT_STATUS_SIZE_LEAST == 32);

// What the running kernel's audit subsystem has, as its status reply says.
// The default is a kernel of these headers.
struct audit_support {
    std::size_t status_size = sizeof(audit_status);  // bytes of the kernel's audit_status
    std::uint32_t feature_bitmap = 0;  // AUDIT_FEATURE_BITMAP_*; 0 from a kernel without one
};

// The support told by a status reply of `size` bytes (get_audit_status()).
audit_support audit_support_of(const audit_status& status, std::size_t size);

// Whether the kernel has a backlog wait time (AUDIT_STATUS_BACKLOG_WAIT_TIME,
// 3.14 on): its status holds the field. A kernel without it would ignore
// the mask bit, but the setting is neither sent to it nor recorded: what is
// put back at the stop is only what the kernel had.
bool has_backlog_wait_time(const audit_support& kernel);

// Whether the kernel's lost count can be reset by another program
// (AUDIT_STATUS_LOST): its feature bitmap says so
// (AUDIT_FEATURE_BITMAP_LOST_RESET, which every kernel from 4.19 has).
bool has_lost_reset(const audit_support& kernel);

// The status (AUDIT_GET) through a channel that receives nothing but
// answers (audit_query()). The size of the kernel's status in bytes
// (AUDIT_STATUS_SIZE_LEAST or more), `status` holding what it sent and
// zeros after it (the fields an older kernel lacks); or a negative errno
// value, -EBADMSG for an answer shorter than AUDIT_STATUS_SIZE_LEAST.
int get_audit_status(audit_channel& status_channel, audit_status& status);

// Makes `pid` the receiver and changes nothing else: the kernel refuses
// with -EEXIST while another live process is, and a refused AUDIT_SET has
// applied the fields that come before the pid.
int claim_receiver(audit_channel& channel, pid_t pid);

// Switches auditing on (when `enable`) and sets `tuning`, its wait time only
// on a kernel that has one. -EPERM when the kernel has locked its settings.
int apply_audit_tuning(audit_channel& channel, bool enable, const audit_tuning& tuning,
                       const audit_support& kernel);

// Switches auditing on or off, nothing else.
int set_auditing_enabled(audit_channel& channel, bool enabled);

// Switches auditing off, clears the receiver and puts `tuning` back (its
// wait time only on a kernel that has one); the receiver only when `locked`
// (the kernel refuses every other change then).
int release_receiver(audit_channel& channel, const audit_tuning& tuning, bool locked,
                     const audit_support& kernel);

// Switches auditing on, lifts the rate limit and makes `pid` the receiver.
// -EEXIST when another live process is the receiver.
int enable_auditing(audit_channel& channel, pid_t pid);

// Switches auditing off and clears the receiver.
int disable_auditing(audit_channel& channel);
