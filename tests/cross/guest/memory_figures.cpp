/*
 * Looks up five sizes of a process by name in its smaps_rollup file, reading the file anew for
 * each, and prints them as one marker line unless a required one is missing.
 */
#include "memory_figures.h"

#include <cstdio>
#include <cstring>

#include "markers.h"

namespace {

// The value in kB of the line "name: value kB", or -1.
long field_kb(const char* file, const char* name)
{
    std::FILE* stream = std::fopen(file, "r");
    if (stream == nullptr)
        return -1;
    char line[256];
    long value = -1;
    std::size_t name_length = std::strlen(name);
    while (std::fgets(line, sizeof line, stream) != nullptr) {
        // The colon keeps a name from matching a longer field: "Pss" must not stop at "Pss_Anon:".
        if (std::strncmp(line, name, name_length) == 0 && line[name_length] == ':') {
            std::sscanf(line + name_length + 1, "%ld", &value);
            break;
        }
    }
    std::fclose(stream);
    return value;
}

}  // namespace

bool report_memory(pid_t pid, const char* when)
{
    // Not /proc/PID/status: its counters are synchronised lazily and lag.
    char rollup[64];
    std::snprintf(rollup, sizeof rollup, "/proc/%d/smaps_rollup", static_cast<int>(pid));
    long rss = field_kb(rollup, "Rss");
    long pss = field_kb(rollup, "Pss");
    long private_clean = field_kb(rollup, "Private_Clean");
    long private_dirty = field_kb(rollup, "Private_Dirty");
    long anonymous = field_kb(rollup, "Anonymous");
    // A process that has ended has no such file, so nothing is printed for it. Pss and Anonymous
    // are not required: a missing one is printed as -1.
    if (rss < 0 || private_clean < 0 || private_dirty < 0)
        return false;
    marker("memory", "when=%s rss_kb=%ld pss_kb=%ld private_kb=%ld private_dirty_kb=%ld anonymous_kb=%ld",
           when, rss, pss, private_clean + private_dirty, private_dirty, anonymous);
    return true;
}
