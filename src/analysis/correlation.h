// Ties the records of one system call together into write events. For each
// call the kernel sends the system-call record (process name, executable,
// process ids, success, arguments), the working-directory record, then one
// path record per name, PARENT for the directory a file is created in, the
// command-line record (PROCTITLE) and an end-of-event record. Each path
// record of a file the call wrote becomes one write event, noted with its
// call and handed to the classification once the command line is known: at
// the PROCTITLE record, else (it was lost) at the end of the event, else
// (both lost) when the call's slot is taken by another or the analysis ends.
// A write goes out with whatever its call's records told, but only when its
// file lies below a watched directory (the kernel's receiver gets every
// rule's records) and the call's own record came: the records left of a call
// whose system-call record was lost say nothing of what it did, and are
// passed over and counted.
#pragma once

#include <string_view>

struct write_analysis;

// Handles one record text of the given audit message type; records of other
// types than these are passed over.
void handle_audit_record(write_analysis& analysis, int type, std::string_view text);

// Hands every noted write of the calls in flight to the classification, in
// the order the calls began: the analysis is ending, and their last records
// will not come.
void report_calls_in_flight(write_analysis& analysis);
