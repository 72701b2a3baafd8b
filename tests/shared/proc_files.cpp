/*
 * Reads facts about a process from its /proc entries as text, opening them afresh on each call and
 * keeping nothing between calls. process_state() builds on proc_stat_fields(), while the
 * descriptor count and the keyed figures read their own entries. An entry that can't be opened
 * gives an empty list, a null character or -1.
 */
#include "proc_files.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillward_test {

namespace {

std::string proc_path(pid_t pid, const char* file)
{
    return std::string("/proc/") + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + file;
}

}  // namespace

std::vector<std::string> proc_stat_fields(pid_t pid)
{
    std::ifstream in(proc_path(pid, "stat"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold spaces and ')': the
    // fields begin after the last ')'.
    std::size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    // For "42 (a) b) S 1" the rest is " S 1", so [0] is "S" and [1] is "1".
    std::istringstream words(text.substr(close + 1));
    for (std::string word; words >> word;)
        fields.push_back(word);
    return fields;
}

char process_state(pid_t pid)
{
    std::vector<std::string> fields = proc_stat_fields(pid);
    return fields.empty() || fields[0].empty() ? '\0' : fields[0][0];
}

int count_descriptors(pid_t pid)
{
    DIR* listing = opendir(proc_path(pid, "fd").c_str());
    if (listing == nullptr)
        return -1;
    int n = 0;
    // Skips "." and ".."; descriptor entries are plain numbers.
    while (dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.')
            ++n;
    closedir(listing);
    return n;
}

long proc_kb_field(pid_t pid, const char* file, const char* key)
{
    std::ifstream in(proc_path(pid, file));
    std::size_t length = std::strlen(key);
    // With key "VmRSS:" the line "VmRSS:   1234 kB" gives 1234: strtol() skips the blanks and
    // stops at the unit.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, length, key) == 0)
            return std::strtol(line.c_str() + length, nullptr, 10);
    return -1;
}

}  // namespace quillward_test
