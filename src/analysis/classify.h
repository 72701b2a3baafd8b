// Passes one built write on: to the verdict on its names and writer, then,
// unless it is passed over, to the delayed judgements (which judge it later,
// with a create or modify delay for its kind, or report it at once).
#pragma once

#include "analysis/write_event.h"
#include "analysis/writer.h"

struct write_analysis;

// The writer's strings and the path are the caller's; `write` what the call
// did to the file, for the delayed judgement. A write passed over is named
// on the debug line of its reason (verdict.h).
void classify_write(write_analysis& analysis, const writer& who, const char* path,
                    const write_event& write);
