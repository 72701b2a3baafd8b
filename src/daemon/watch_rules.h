// The watched directories and their rules. The kernel deletes a directory
// rule by itself when the directory is removed, and nothing below that path is
// audited after, even once the directory is made again: the daemon says so and
// installs the rule again as soon as the directory is back, checking once a
// second from the event loop.
#pragma once

#include <string_view>

#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"
#include "common/event_scheduler.h"
#include "common/owned_string.h"
#include "daemon/fatal.h"

struct watched_directory {
    owned_string path;          // resolved
    bool rule_removed = false;  // the kernel dropped its rule
};

struct rule_keeper {
    watched_directory* directories = nullptr;
    int count = 0;
    watch_rule rules[WATCH_RULES_MAX];  // each directory's: one per ABI the kernel runs
    int rule_count = 0;
    audit_channel* channel = nullptr;
    event_scheduler* scheduler = nullptr;
    unique_fd retry_timer;       // the once-a-second check, while a rule is missing
    event_source retry_source;   // its handler
};

// Resolves each of the `count` operands, announces it in debug mode and
// installs its rules through `channel`, one per ABI the kernel runs, `native`
// the daemon's own (a rule the kernel already holds is accepted), then deletes
// the same rules without the key that a release before it left (a refusal
// other than none being there is warned about). Stops at the first failure
// and names it: "realpath", "AUDIT_ADD_RULE" or "watched directories" (no
// memory for the list); the rules of the operands before it stay installed.
// `native` must be supported (abi_supported(): the manager refuses the others
// before this); for another, no rule is made.
step_failure install_watch_rules(rule_keeper& keeper, audit_channel& channel,
                                 event_scheduler& scheduler, char* const* operands, int count,
                                 const syscall_abi& native = abi_native);

// From now on re-installs and deletes the rules through `channel`, which
// must receive no records (the status channel): a request there reads its
// own acknowledgement, so a refused re-install is seen and tried again. The
// receiver's socket, where records may be queued ahead of it, cannot.
void keep_rules_through(rule_keeper& keeper, audit_channel& channel);

// Handles a configuration-change record: a rule the kernel removed for one of
// the watched directories is warned about and scheduled for re-installation.
void note_config_change(rule_keeper& keeper, std::string_view text);

// Deletes every watched directory's rules (beside another audit daemon,
// which keeps its own rule set); a refusal is warned about.
void delete_own_rules(rule_keeper& keeper);

// Forgets the directories and stops the check.
void release_watch_rules(rule_keeper& keeper);
