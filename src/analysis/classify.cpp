/*
 * Gates a write on a verdict over its path, writer and filter alone; whether it was recently
 * reported is left unset here and asked by complain in complaints.cpp.
 */
#include "analysis/classify.h"

#include "analysis/delayed_judgements.h"
#include "analysis/verdict.h"
#include "analysis/write_analysis.h"

void classify_write(write_analysis& analysis, const writer& who, const char* path,
                    const write_event& write)
{
    write_facts facts;
    facts.path = path;
    facts.who = &who;
    facts.filter = analysis.filter;
    verdict reason = verdict_of(facts);
    if (reason != verdict::report) {
        log_passed_over(reason, path);
        return;
    }
    judge_write(analysis.judgements, who, path, write);
}
