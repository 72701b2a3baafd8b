// The state of the write analysis, owned by whoever runs it (the daemon's
// start-up; a test): the calls in flight, the remembered paths and the
// pending judgements, with the settings they read.
#pragma once

#include "analysis/call_table.h"
#include "analysis/complaints.h"
#include "analysis/delayed_judgements.h"
#include "analysis/real_paths.h"
#include "analysis/unfinished_calls.h"
#include "analysis/write_filter.h"
#include "common/memory_file_systems.h"

// Writes passed over before their classification, for the debug output
// (each also gets a debug line).
struct analysis_counts {
    // Path records of calls whose own record was lost (the system-call
    // record, or openat2's record of its flags): nothing is known of the
    // call, so nothing is reported.
    unsigned long long unknown_calls = 0;
    // Writes whose file is not below a watched directory: the records of
    // other rules, which the kernel sends to its receiver too.
    unsigned long long outside_roots = 0;
};

struct write_analysis {
    const write_filter* filter = nullptr;
    call_table calls;
    recent_path_list recent;
    delayed_judgements judgements;
    unfinished_calls unfinished;  // the timer for calls whose last records were lost
    path_resolver paths;  // names in records into the files' real paths
    mount_devices devices;  // stat()'s devices to the records', for paths and judgements
    memory_file_systems file_systems;  // the records' devices to memory and pseudo file systems
    analysis_counts counts;

    write_analysis() = default;
    write_analysis(const write_analysis&) = delete;  // the lists point into it
    write_analysis& operator=(const write_analysis&) = delete;
};

// Empty state for `filter` (which must outlive the analysis), judging
// created files `create_delay` and modified ones `modify_delay` seconds
// later (0: at once), its timers (those of the delays and that of calls
// whose last records were lost) waited on by `scheduler`;
// `roots` are the watched directories (resolved, outliving the analysis):
// only a write below one of them is reported, and a name relative to a
// directory descriptor is looked for below them. Without roots nothing is
// reported.
void analysis_init(write_analysis& analysis, const write_filter& filter, int create_delay,
                   int modify_delay, event_scheduler& scheduler,
                   const char* const* roots = nullptr, int root_count = 0);

// The analysis ends (a clean stop): reports the writes of calls in flight
// whose last records never came, judges every pending write now, due or not,
// by what its file is at this moment (a write waiting for its delay is
// judged early rather than never), then lets go of everything held:
// remembered paths, timers, calls in flight.
void analysis_finish(write_analysis& analysis);
