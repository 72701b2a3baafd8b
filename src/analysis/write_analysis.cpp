/*
 * Wires the parts of one write analysis to a shared clock and device table, and at the end drains
 * them in the order writes pass through: calls in flight, then pending judgements, then the memory
 * held.
 */
#include "analysis/write_analysis.h"

#include "analysis/correlation.h"

void analysis_init(write_analysis& analysis, const write_filter& filter, int create_delay,
                   int modify_delay, event_scheduler& scheduler, const char* const* roots,
                   int root_count)
{
    analysis.filter = &filter;
    analysis.counts = {};
    analysis.calls.clock = scheduler.clock;
    judgements_init(analysis.judgements, create_delay, modify_delay, scheduler, analysis.recent);
    // The path resolver gets this same table below, so `analysis` must not move while either is in
    // use.
    analysis.judgements.devices = &analysis.devices;
    unfinished_calls_init(analysis.unfinished, scheduler);
    resolver_settings paths;
    paths.clock = scheduler.clock;
    resolver_init(analysis.paths, roots, root_count, paths);
    analysis.paths.devices = &analysis.devices;
}

void analysis_finish(write_analysis& analysis)
{
    // Comes first because a write passed on here may still join the judgements settled below.
    pass_on_calls_in_flight(analysis);
    unfinished_calls_finish(analysis.unfinished);
    judge_pending_now(analysis.judgements);
    // Kept until the last judgement is made, since judgements_init was handed this list.
    release_recent_paths(analysis.recent);
    release_pending_judgements(analysis.judgements);
    resolver_finish(analysis.paths);
    mount_devices_finish(analysis.devices);
    memory_file_systems_finish(analysis.file_systems);
    for (call_state& call : analysis.calls.calls)
        reset_call(call);
}
