#include "analysis/write_analysis.h"

#include "analysis/correlation.h"

void analysis_init(write_analysis& analysis, const write_filter& filter, int create_delay,
                   int modify_delay, event_scheduler& scheduler, const char* const* roots,
                   int root_count)
{
    analysis.filter = &filter;
    analysis.counts = {};
    judgements_init(analysis.judgements, create_delay, modify_delay, scheduler, analysis.recent);
    resolver_init(analysis.paths, roots, root_count);
}

void analysis_finish(write_analysis& analysis)
{
    report_calls_in_flight(analysis);
    release_recent_paths(analysis.recent);
    release_pending_judgements(analysis.judgements);
    resolver_finish(analysis.paths);
    for (call_state& call : analysis.calls.calls)
        reset_call(call);
}
