// Decides what happens to one write event: dropped when the name looks
// temporary or the process or file name is ignored, otherwise judged later
// (with a create or modify delay for its kind) or reported at once.
#pragma once

#include "analysis/write_event.h"
#include "analysis/writer.h"

struct write_analysis;

// Whether the path looks like a temporary file (which is how files are
// written safely).
bool looks_temporary(const char* path);

// The writer's strings and the path are the caller's; `write` what the call
// did to the file, for the delayed judgement. A dropped event is named on the
// debug line "ignoring temp file PATH", whatever the reason.
void classify_write(write_analysis& analysis, const writer& who, const char* path,
                    const write_event& write);
