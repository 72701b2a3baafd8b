// Ties the records of one system call together into write events. The kernel
// sends a call's records one after another: the system-call record (process
// name, success, arguments), the working-directory record, then one path record
// per name, PARENT for the directory a file is created in.
#pragma once

#include <string_view>

#include "common/owned_string.h"

struct correlation_state {
    owned_string current_comm;  // from the last system-call record; null: "unknown"
    owned_string parent_name;   // from the last PARENT path record, until the next path record
    owned_string cwd;           // the calling process's working directory, for this call only
    // The call may have written the files its path records name: it is one of
    // the watched calls, it succeeded, and it did not open an unnamed
    // (O_TMPFILE) file. True before any system-call record.
    bool call_writes = true;
};

extern correlation_state correlation;

// Receives exactly one message from the audit socket (blocking) and handles it.
// A receive failure ends the process through fatal("audit_get_reply"), except
// ENOBUFS (the kernel dropped records while the socket buffer was full), which
// is warned about on standard error. Malformed and oversized messages are
// dropped.
void read_audit_event(int audit_fd);

// Receives the messages waiting on the audit socket at one wake-up (see
// audit_get_replies) and handles each as read_audit_event() would, in the
// order of arrival.
void read_audit_events(int audit_fd);

// Makes the receive buffers resident before the daemon reports ready.
void prepare_audit_reading();

// Handles one record text of the given audit message type: updates the
// correlation state and passes each written path to classify_write().
void handle_audit_record(int type, std::string_view text);

// Back to the state at start-up.
void reset_correlation();
