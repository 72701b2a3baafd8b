// Decides what happens to one write event: dropped when the name looks
// temporary or the process or file name is ignored, otherwise judged later
// (created files, with a create delay) or reported at once.
#pragma once

// Whether the path looks like a temporary file (which is how files are
// written safely).
bool looks_temporary(const char* path);

// comm and path are the caller's; created says the call created the file.
void classify_write(const char* comm, const char* path, bool created);
