// The benchmark's load: writer processes that open a file for writing, write a
// line and close it, again and again, in the watched directory.
#pragma once

#include <string>

enum class load_mode {
    distinct,  // a new file every time: every write is reported
    cycle11,   // each writer cycles over 11 files of its own: every write is reported,
               // since ten other paths were reported in between
    cycle10,   // all writers share 10 files: reported on the first pass only
};

bool parse_load_mode(const std::string& text, load_mode& mode);

struct load_result {
    long writes = 0;         // open-write-close rounds done by all writers
    double wall_seconds = 0; // from the first fork to the last writer's end
    bool complete = false;   // every writer did its share within the time bound
};

// Forks `writers` processes that do `count` rounds between them, each one
// stopping at `time_limit_seconds` at the latest, and waits for them.
load_result run_load(const std::string& directory, load_mode mode, int writers, long count,
                     double time_limit_seconds);
