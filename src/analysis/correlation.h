// Ties the records of one system call together into write events. For each
// call the kernel sends the system-call record (process name, success,
// arguments), the working-directory record, then one path record per name,
// PARENT for the directory a file is created in, and an end-of-event record.
// Each path record of a file the call wrote becomes one write event, handed
// to the classification.
#pragma once

#include <string_view>

struct write_analysis;

// Handles one record text of the given audit message type; records of other
// types than these four are passed over.
void handle_audit_record(write_analysis& analysis, int type, std::string_view text);
