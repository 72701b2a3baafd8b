// Mounts made below a watched directory after its rules. A directory rule
// holds the mounts that lie below its directory when the rule is added (the
// kernel marks each mount's root), so a file system mounted there later (a
// data partition mounted late in the boot, a memory card) would not be
// audited at all. The mount table's poll() tells of every change of the
// mounts; at each, the kernel is asked to add the mounts then below each
// watched directory to the rules that hold it (audit/audit_requests.h,
// add_new_mounts()), which removes nothing, so nothing already watched goes
// unaudited meanwhile. A write made on a new mount before the daemon has
// seen the change (a few milliseconds) is not audited. At the start the same
// is asked once, for the mounts made while no daemon ran.
#pragma once

#include "daemon/watch_rules.h"

// Opens the mount table (install_watch_rules() does it before it adds the
// first rule, so that every change after a rule is seen). A failure leaves
// it closed, for watch_new_mounts() to say.
void open_mount_table(rule_keeper& keeper);

// Adds the mounts below each watched directory to its rules through the
// keeper's channel now (those made while no daemon watched: the rules
// outlive the daemon, and a rule the kernel already held took in none of
// them), and from now on at every change of the mount table, saying so in
// debug mode at each change. 0; or a negative errno value when the table
// could not be opened or waited on, said as "mount table: REASON" (the
// daemon goes on without the changes).
int watch_new_mounts(rule_keeper& keeper);

// What a change does: add_new_mounts() for every watched directory whose rule
// is in (a directory removed meanwhile is the rule check's); a refusal other
// than the directory's being gone is said as "AUDIT_MAKE_EQUIV: REASON".
void add_new_mounts_below_watched(rule_keeper& keeper);

// Stops waiting on the mount table and closes it.
void stop_watching_new_mounts(rule_keeper& keeper);
