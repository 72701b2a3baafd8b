// The watched directories and their rules. The kernel deletes a directory
// rule by itself when the directory is removed, and nothing below that path is
// audited after, even once the directory is made again: the daemon says so and
// installs the rule again as soon as the directory is back, checking once a
// second from the event loop.
#pragma once

#include <string_view>

// Resolves each operand, announces it in debug mode and installs its rule (a
// rule the kernel already holds is accepted). Ends the process through fatal()
// with "realpath" or "AUDIT_ADD_RULE" on failure.
void install_watch_rules(int audit_fd, int first_operand, int argc, char** argv);

// Handles a configuration-change record: a rule the kernel removed for one of
// the watched directories is warned about and scheduled for re-installation.
void note_config_change(std::string_view text);

// The epoll data of the once-a-second check while a rule is missing.
extern void* const rule_retry_tag;

// Called when the check's timer fires: installs the rules of the directories
// that exist again, and stops the timer once none is missing.
void retry_removed_rules();

void release_watched_directories();
