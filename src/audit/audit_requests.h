// The requests with which the daemon takes over kernel auditing and gives it
// back. Each returns what audit_request() returns: a positive sequence number
// when the kernel accepted, a negative errno value when it (or the channel)
// refused; those that make a socket the receiver (claim_receiver,
// enable_auditing) what audit_claim_request() returns. None ends the process:
// the caller decides what is fatal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "audit/abi/abi.h"
#include "audit/netlink_channel.h"

struct audit_status;

// One rule of a watched directory: the ABI whose numbers its mask holds,
// whether it names that ABI (a kernel of two ABIs compares a mask with the
// numbering of whichever ABI the calling program uses, so there every rule
// must name its own; a kernel of one keeps the plain rule), and whether it
// selects openat2 (kernels from 5.6).
struct watch_rule {
    const syscall_abi* abi = &abi_native;
    bool names_arch = false;
    bool with_openat2 = false;
};

// Up to one rule per ABI the kernel runs.
constexpr int WATCH_RULES_MAX = 2;

// The rules the running kernel needs for every watched directory: one per
// ABI it executes (kernel_abis()), with openat2 where it has it. Returns the
// count, 1 or 2.
int kernel_watch_rules(watch_rule (&rules)[WATCH_RULES_MAX]);

// An exit rule for every watched call of `rule`'s ABI that opens, creates or
// truncates a file for writing anywhere below `directory` (a resolved path).
// A rule the kernel already holds is refused with -EEXIST; a path too long
// for one message with -EINVAL, before anything is sent.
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

// The kernel's settings that decide what happens to records when the
// receiver falls behind: put back at the stop as they were found.
struct audit_tuning {
    std::uint32_t rate_limit = 0;         // records a second; 0: no limit
    std::uint32_t backlog_limit = 0;      // records queued for the receiver before any is dropped
    std::uint32_t backlog_wait_time = 0;  // jiffies a writer is held while the queue is full
};

// The status (AUDIT_GET) through a channel that receives nothing but
// answers (audit_query()). 0 with `status` filled, or a negative errno value.
int get_audit_status(audit_channel& status_channel, audit_status& status);

// Makes `pid` the receiver and changes nothing else: the kernel refuses
// with -EEXIST while another live process is, and a refused AUDIT_SET has
// applied the fields that come before the pid.
int claim_receiver(audit_channel& channel, pid_t pid);

// Switches auditing on (when `enable`) and sets `tuning`. -EPERM when the
// kernel has locked its settings.
int apply_audit_tuning(audit_channel& channel, bool enable, const audit_tuning& tuning);

// Switches auditing on or off, nothing else.
int set_auditing_enabled(audit_channel& channel, bool enabled);

// Switches auditing off, clears the receiver and puts `tuning` back; the
// receiver only when `locked` (the kernel refuses every other change then).
int release_receiver(audit_channel& channel, const audit_tuning& tuning, bool locked);

// Switches auditing on, lifts the rate limit and makes `pid` the receiver.
// -EEXIST when another live process is the receiver.
int enable_auditing(audit_channel& channel, pid_t pid);

// Switches auditing off and clears the receiver.
int disable_auditing(audit_channel& channel);
