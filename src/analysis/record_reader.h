// Ties the records of one system call together into write events. For each
// call the kernel sends the system-call record (process name, success,
// arguments), the working-directory record, then one path record per name,
// PARENT for the directory a file is created in. The records of calls made at
// the same time on other processors can come interleaved, so they are tied by
// the event serial that stamps every record ("audit(TIME:SERIAL): ").
#pragma once

#include <string_view>

#include "common/owned_string.h"

// What is known of one call while its records arrive.
struct call_state {
    unsigned long long serial = 0;  // 0: the records carry no stamp
    owned_string comm;              // null: "unknown" (no usable system-call record)
    owned_string parent_name;       // from a PARENT path record, until the next path record
    owned_string cwd;               // the calling process's working directory
    unsigned long long arrival = 0;  // when its first record came; 0: slot free
    // The call may have written the files its path records name: it is one of
    // the watched calls, it succeeded, and it did not open an unnamed
    // (O_TMPFILE) file. True when its system-call record was not seen.
    bool writes = true;
};

// Calls whose records may still be coming. A call holds its slot until its
// end-of-event record, however many other calls come meanwhile: a writer the
// kernel holds in its backlog wait between two records lets the others'
// records through (with four writers on two processors, up to 100 calls began
// between one call's first and last record). Each process has at most one
// call in flight, so only when every slot is held does the oldest give way.
constexpr int CALLS_IN_FLIGHT = 64;

struct correlation_state {
    call_state calls[CALLS_IN_FLIGHT];
    int latest = 0;                  // the call of the last system-call record
    unsigned long long arrivals = 0;  // calls begun so far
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
