// Ties the records of one system call together into write events. For each
// call the kernel sends the system-call record (process name, executable,
// process ids, success, arguments), the working-directory record, then one
// path record per name, PARENT for the directory a file is created in, the
// command-line record (PROCTITLE) and an end-of-event record. Each path
// record of a file the call wrote becomes one write event, noted with its
// call and handed to the classification once the command line is known: at
// the PROCTITLE record, else (it was lost) at the end of the event, else
// (both lost) once the call is older than the bound of unfinished_calls.h,
// when its slot is taken by another, or when the analysis ends, whichever
// comes first. A write goes out with whatever its call's records told, but
// only when its file lies below a watched directory (the kernel's receiver
// gets every rule's records) and the call's own record came: the records
// left of a call whose system-call record was lost say nothing of what it
// did, and are passed over and counted. A call that the daemon's own rule
// matched (its key on the system-call record) is below one, whatever its
// names say: when no path to its file can be verified, it goes out with the
// name as the records give it, marked so, never passed over for want of a
// place. Records of a call that come after its writes went out begin a new
// call.
#pragma once

#include <string_view>

struct write_analysis;

// Handles one record text of the given audit message type; records of other
// types than these are passed over.
void handle_audit_record(write_analysis& analysis, int type, std::string_view text);

// Hands every noted write of the calls in flight to the classification, in
// the order the calls began, and frees their slots: the analysis is ending,
// and their last records will not come.
void pass_on_calls_in_flight(write_analysis& analysis);

// The same for the calls with noted writes that began at `latest_ns` or
// before (CLOCK_MONOTONIC; see call_state::began_ns): their last records are
// taken as lost. Returns when the earliest call with noted writes left
// began, or -1 when none is left.
long long pass_on_calls_begun_by(write_analysis& analysis, long long latest_ns);
