// Taking kernel auditing over at start-up and giving it back at the stop:
// what the daemon asks of the kernel's audit status, what it keeps so that the
// kernel's own settings come back even after a killed daemon, and what it
// does when another receiver holds the kernel's one slot.
#pragma once

#include <sys/types.h>

#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"
#include "daemon/backlog_tuning.h"
#include "daemon/fatal.h"

// Beside another receiver the kernel drops its multicast copy for a full
// socket, uncounted: a receive buffer of this size (docs/guarantees.md) holds a
// burst while the daemon falls behind the other receiver. Beyond the
// system's limit only with CAP_NET_ADMIN.
constexpr int MULTICAST_RECEIVE_BUFFER = 1 << 20;

// What the daemon keeps of the kernel's settings between a start and a stop,
// written atomically, removed at a clean stop. A new start after a killed
// daemon takes the settings from here instead of the kernel.
constexpr const char* AUDIT_STATE_DIRECTORY = "/run/quillward";
constexpr const char* AUDIT_STATE_PATH = "/run/quillward/audit-state";

enum class audit_mode {
    receiver,  // the kernel's receiver: records on the daemon's own socket
    beside,    // another audit daemon is: the multicast copy of its records
};

struct auditing_state {
    audit_channel* requests = nullptr;  // the channel rules and the take-over go through
    audit_channel status;               // queries only: no record ever arrives here
    audit_channel multicast;            // beside another receiver: the records
    audit_mode mode = audit_mode::receiver;
    bool locked = false;                 // enabled 2: the kernel refuses changes
    audit_support kernel;                // what the kernel's status says it has
    // Where the settings found are kept: AUDIT_STATE_PATH in its directory,
    // unless a test points them at a scratch directory.
    const char* state_directory = AUDIT_STATE_DIRECTORY;
    const char* state_path = AUDIT_STATE_PATH;
    audit_tuning original;               // to put back at the stop
    pid_t other_receiver = 0;            // beside: the receiver's pid
    bool given_back = false;             // as the receiver: by give_back_auditing()
};

// Opens the status channel, through which the status is read and changed,
// the rules kept and the health watched. Nothing is asked of the kernel yet.
// 0, or the negative errno value of the socket ("audit").
int auditing_open(auditing_state& auditing);

// Reads the kernel's status on the open status channel (of whatever size its
// audit_status has: what it has is kept in `kernel`), takes the receiver
// slot with `pid` on `requests` and, unless the kernel has locked its
// settings, switches auditing on with the running kernel's running_tuning(),
// after the settings found have been recorded; the wait time is neither set
// nor recorded on a kernel without one. When another live process holds the
// slot and it is not a quillward, joins the multicast copy instead (a notice
// says so) and changes nothing. What could not be done is returned:
// "AUDIT_SET" (a second quillward: EEXIST), "AUDIT_GET" (EBADMSG: a status
// shorter than any kernel's), "AUDIT_NLGRP_READLOG" (no CAP_AUDIT_READ, said
// in a report first); a refused change of the settings after the receiver
// was taken ("AUDIT_SET") gives back the receiver and the settings found
// first, as the stop does, so that after any failure the kernel is as found
// (or the record of its settings is left for the next start).
step_failure take_over_auditing(auditing_state& auditing, audit_channel& requests, pid_t pid);

// The channel the records arrive on.
audit_channel& record_channel(auditing_state& auditing);

// As the receiver: switches auditing off, clears the receiver, puts the
// settings found back, removes the record of them and sets `given_back`.
// Beside another receiver: nothing. A refusal is returned as "AUDIT_SET",
// the record of the settings left for the next start to put back.
step_failure give_back_auditing(auditing_state& auditing);

// Whether process `pid` runs a program named quillward.
bool is_quillward(pid_t pid);
