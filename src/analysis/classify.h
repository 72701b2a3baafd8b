// Decides what happens to one write event: dropped when the name looks
// temporary or the process or file name is ignored, otherwise judged later
// (created files, with a create delay) or reported at once.
#pragma once

#include "analysis/writer.h"
#include "audit/record_fields.h"

struct write_analysis;

// Whether the path looks like a temporary file (which is how files are
// written safely).
bool looks_temporary(const char* path);

// The writer's strings and path are the caller's; created says the call created the file,
// `identity` its identity from the record, for the delayed check.
// A dropped event is named on the debug line "ignoring temp file PATH",
// whatever the reason.
void classify_write(write_analysis& analysis, const writer& who, const char* path, bool created,
                    file_identity identity = {});
