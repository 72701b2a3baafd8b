// The running daemon as one object: every part it holds, built in one order
// by manager_start() and taken down in the reverse by manager_stop(), each
// part by its own start and finish, each handed the parts it uses. The
// order, and what each part's finish undoes:
//   platform     the ABI is one rules can be made for  nothing to undo
//   scheduler    the epoll instance                  closed
//   channel      the audit socket of the requests     closed
//   rules        the watched directories' rules      forgotten (left in the kernel)
//   status       the status channel                   closed
//   termination  the stop signals blocked, watched    their mask and actions back
//   analysis     the write analysis, its roots        pending writes judged now
//   health       the lost count, the status timer     the last look at the count
//   take-over    the kernel's receiver, its settings  given back (beside another
//                                                     receiver: its own rules deleted)
//   source       the records' socket in the loop      nothing more read
// So the stop gives auditing back first, then looks at the lost count once
// no record can be lost, then judges what was pending, a second stop signal
// held until then. The command line and the log come before the manager and
// end after it (lifecycle.cpp), so that its failures at the start and at the
// stop are still said; a log that needs a start and a finish of its own
// belongs there too.
#pragma once

#include <memory>

#include "analysis/write_analysis.h"
#include "audit/netlink_channel.h"
#include "common/event_scheduler.h"
#include "daemon/audit_health.h"
#include "daemon/audit_source.h"
#include "daemon/auditing.h"
#include "daemon/fatal.h"
#include "daemon/settings.h"
#include "daemon/termination.h"
#include "daemon/watch_rules.h"

struct daemon_manager {
    daemon_settings settings;  // filled before the start, read-only after
    // The daemon's own ABI, whose numbers the rules hold (a test's fake one
    // instead), and the line that refuses it when it has no table (written
    // before it is read: left as the allocation finds it).
    const syscall_abi* native = &abi_native;
    char refusal[96];
    event_scheduler scheduler;
    audit_channel channel;
    rule_keeper rules;
    auditing_state auditing;               // the status channel, then the take-over
    termination stop;
    std::unique_ptr<const char*[]> roots;  // the watched directories' paths, for the analysis
    write_analysis analysis;
    audit_health health;
    audit_source records;
    int started = 0;     // parts up, in the order above
    bool kernel = true;  // false: the record path alone (manager_start_record_path)
};

// The daemon's start: builds every part in order, the watched directories
// from the `count` operands. On a failure the parts before the failed one
// stay up for manager_stop(), and what failed is returned: the refusal of an
// ABI without a table ("architecture NAME is not supported: no table of its
// system calls", error 0:
// the line is the whole message), before anything is opened, "epoll_create",
// "audit" (a socket), "realpath", "AUDIT_ADD_RULE", "watched directories"
// (the rules, install_watch_rules()), what take_over_auditing() returns, and
// "epoll_ctl" (of_the_loop: registering a source). A failed step leaves the
// kernel's settings as they were found (the take-over gives back what it
// took), so nothing fails once auditing is taken over but the source's
// registration, which manager_stop() then gives back.
step_failure manager_start(daemon_manager& manager, char* const* operands, int count);

// The parts of the record path alone, for tests of it: the scheduler, the
// analysis, the termination and the source, reading `channel` and watching
// `rules.directories`, both filled in by the caller; nothing is asked of the
// kernel, no command line read, and the health watch is left out. The
// caller's directories are its own to release. Fails as manager_start().
step_failure manager_start_record_path(daemon_manager& manager);

// Serves the loop until the stop is requested. 0 after the stop was asked
// for (a termination signal); 1 when the loop could not go on (its wait or
// a receive failed, already said).
int manager_run(daemon_manager& manager);

// Takes the parts that are up down in the reverse of their start, each by
// its finish, all of them even after a failed one. The first failure is
// returned: "AUDIT_SET" when the kernel refused to take auditing back (the
// record of its settings stays for the next start).
step_failure manager_stop(daemon_manager& manager);
