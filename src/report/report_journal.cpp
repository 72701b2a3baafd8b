#include "report/report_journal.h"

#include <dirent.h>
#include <errno.h>
#include <glob.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/complaint_fields.h"

namespace {

// The complaint's fields read, in the order of complaint_rooms, without the
// prefix the log gives them.
constexpr const char* COMPLAINT_NAMES[6] = {
    COMPLAINT_EXE, COMPLAINT_COMM, COMPLAINT_PATH,
    COMPLAINT_CWD, COMPLAINT_OPERATION, COMPLAINT_PATH_VERIFIED,
};

// journald's fields read, in the order of origin_rooms.
constexpr const char* ORIGIN_NAMES[6] = {
    "_UID", "_SYSTEMD_UNIT", "_COMM", "_TRANSPORT", "_MACHINE_ID", "_HOSTNAME",
};

std::string_view* complaint_slot(journal_entry& entry, int i)
{
    complaint_fields& c = entry.complaint;
    std::string_view* slots[6] = {&c.exe, &c.comm, &c.path, &c.cwd, &c.operation, &c.path_verified};
    return slots[i];
}

std::string_view* origin_slot(journal_entry& entry, int i)
{
    entry_origin& o = entry.origin;
    std::string_view* slots[6] = {&o.uid, &o.unit, &o.process, &o.transport, &o.machine_id, &o.host};
    return slots[i];
}

// The value copied into `room` (at most `bound` bytes, so that a longer one
// shows as longer than any the daemon or journald writes); the first of a
// field given twice counts, as sd_journal_get_data() finds it.
void keep(std::string_view* slot, std::string_view value, char* room, std::size_t bound)
{
    if (slot->data() != nullptr)
        return;
    std::size_t length = value.size() < bound ? value.size() : bound;
    if (length != 0)
        std::memcpy(room, value.data(), length);
    *slot = {room, length};
}

// One field "NAME=VALUE" of the entry, kept when it is one the report reads.
void take_field(journal_complaints& complaints, journal_entry& entry, std::string_view field)
{
    std::size_t equals = field.find('=');
    if (equals == std::string_view::npos)
        return;
    std::string_view name = field.substr(0, equals), value = field.substr(equals + 1);
    if (name.substr(0, JOURNAL_FIELD_PREFIX.size()) == JOURNAL_FIELD_PREFIX) {
        name.remove_prefix(JOURNAL_FIELD_PREFIX.size());
        for (int i = 0; i < 6; ++i)
            if (name == COMPLAINT_NAMES[i])
                keep(complaint_slot(entry, i), value, complaints.complaint_rooms[i], REPORT_FIELD_MAX + 1);
    } else if (!name.empty() && name.front() == '_') {
        for (int i = 0; i < 6; ++i)
            if (name == ORIGIN_NAMES[i])
                keep(origin_slot(entry, i), value, complaints.origin_rooms[i], ORIGIN_FIELD_MAX + 1);
    }
}

// The entry where the journal stands, its fields read in one pass over them.
void read_entry(journal_complaints& complaints, journal_entry& entry)
{
    entry = journal_entry{};
    sd_journal* journal = complaints.journal;
    sd_journal_restart_data(journal);
    const void* data = nullptr;
    std::size_t size = 0;
    // A field that cannot be read ends the entry's fields: it is judged by
    // those read (without its trusted fields it is no complaint).
    while (sd_journal_enumerate_available_data(journal, &data, &size) > 0)
        take_field(complaints, entry, {static_cast<const char*>(data), size});
    std::uint64_t usec = 0;
    entry.realtime_usec = sd_journal_get_realtime_usec(journal, &usec) == 0 ? usec : 0;
}

// Keeps only the complaints, from the first entry of the opened journal.
int select_complaints(sd_journal* journal)
{
    // Fields longer than the longest taken need not be read whole.
    sd_journal_set_data_threshold(journal, REPORT_FIELD_MAX + 64);
    char match[64] = "MESSAGE_ID=";
    std::strncat(match, COMPLAINT_MESSAGE_ID, sizeof match - std::strlen(match) - 1);
    int matched = sd_journal_add_match(journal, match, 0);
    if (matched < 0)
        return matched;
    // From the head whatever the start: entries are in the journal's order,
    // which a clock set back makes differ from that of their times, and the
    // report passes over those before the start itself.
    return sd_journal_seek_head(journal);
}

void close_journal(journal_complaints& complaints)
{
    if (complaints.journal != nullptr)
        sd_journal_close(complaints.journal);
    complaints.journal = nullptr;
}

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool is_journal_file_name(std::string_view name)
{
    return ends_with(name, ".journal") || ends_with(name, ".journal~");
}

// A directory of one machine's files in journald's layout: its machine id,
// perhaps followed by ".NAMESPACE".
bool is_machine_directory_name(std::string_view name)
{
    return name.size() >= MACHINE_ID_LENGTH && is_machine_id(name.substr(0, MACHINE_ID_LENGTH)) &&
           (name.size() == MACHINE_ID_LENGTH || name[MACHINE_ID_LENGTH] == '.');
}

// DIRECTORY/NAME (NAME empty: DIRECTORY itself), allocated; null without
// memory.
char* joined_path(std::string_view directory, std::string_view name)
{
    std::size_t size = directory.size() + (name.empty() ? 0 : 1 + name.size());
    auto* path = static_cast<char*>(std::malloc(size + 1));
    if (path == nullptr)
        return nullptr;
    std::memcpy(path, directory.data(), directory.size());
    if (!name.empty()) {
        path[directory.size()] = '/';
        std::memcpy(path + directory.size() + 1, name.data(), name.size());
    }
    path[size] = '\0';
    return path;
}

// Adds DIRECTORY/NAME to the files to read. 0, or a negative errno value.
int add_file(journal_complaints& complaints, int& room, std::string_view directory,
             std::string_view name)
{
    if (complaints.file_count >= JOURNAL_FILES_MAX)
        return -E2BIG;
    if (complaints.file_count == room) {
        int wanted = room < 16 ? 16 : room * 2;
        auto* grown = static_cast<char**>(
            std::realloc(complaints.files, static_cast<std::size_t>(wanted) * sizeof(char*)));
        if (grown == nullptr)
            return -ENOMEM;
        complaints.files = grown;
        room = wanted;
    }
    char* path = joined_path(directory, name);
    if (path == nullptr)
        return -ENOMEM;
    complaints.files[complaints.file_count++] = path;
    return 0;
}

struct directory_closer {
    DIR* directory;
    ~directory_closer()
    {
        if (directory != nullptr)
            closedir(directory);
    }
};

// The journal files in `path`, and with `machines` in its subdirectories
// named by a machine id.
int add_directory(journal_complaints& complaints, int& room, const char* path, bool machines)
{
    directory_closer opened{opendir(path)};
    if (opened.directory == nullptr)
        return -errno;
    while (dirent* found = readdir(opened.directory)) {
        std::string_view name = found->d_name;
        struct stat status {};
        if (fstatat(dirfd(opened.directory), found->d_name, &status, 0) != 0)
            continue;  // gone meanwhile, or a dangling link
        int added = 0;
        if (S_ISREG(status.st_mode) && is_journal_file_name(name)) {
            added = add_file(complaints, room, path, name);
        } else if (machines && S_ISDIR(status.st_mode) && is_machine_directory_name(name)) {
            char* inner = joined_path(path, name);
            if (inner == nullptr)
                return -ENOMEM;
            added = add_directory(complaints, room, inner, false);
            std::free(inner);
        }
        if (added < 0)
            return added;
    }
    return 0;
}

bool has_glob_characters(const char* pattern)
{
    return std::strpbrk(pattern, "*?[") != nullptr;
}

struct glob_result {
    glob_t found{};
    ~glob_result() { globfree(&found); }
};

// The files that match `pattern`; a name without glob characters must be
// there.
int add_pattern(journal_complaints& complaints, int& room, const char* pattern)
{
    glob_result matches;
    int globbed = glob(pattern, 0, nullptr, &matches.found);
    if (globbed == GLOB_NOMATCH)
        return has_glob_characters(pattern) ? 0 : -ENOENT;
    if (globbed == GLOB_NOSPACE)
        return -ENOMEM;
    if (globbed != 0)
        return -EIO;
    for (std::size_t i = 0; i < matches.found.gl_pathc; ++i)
        if (int added = add_file(complaints, room, matches.found.gl_pathv[i], ""); added < 0)
            return added;
    return 0;
}

}  // namespace

journal_complaints::~journal_complaints()
{
    close_journal(*this);
    for (int i = 0; i < file_count; ++i)
        std::free(files[i]);
    std::free(files);
}

journal_opening open_journal_complaints(journal_complaints& complaints,
                                        const journal_sources& sources, int& error)
{
    error = 0;
    if (sources.directory_count == 0 && sources.pattern_count == 0) {
        complaints.local = true;
        error = sd_journal_open(&complaints.journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM);
        if (error < 0) {
            complaints.journal = nullptr;
            return journal_opening::failed;
        }
        if (sd_journal_has_runtime_files(complaints.journal) <= 0 &&
            sd_journal_has_persistent_files(complaints.journal) <= 0)
            return journal_opening::no_files;
        error = select_complaints(complaints.journal);
        return error < 0 ? journal_opening::failed : journal_opening::opened;
    }
    int room = 0;
    for (int i = 0; i < sources.pattern_count; ++i) {
        complaints.current = sources.patterns[i];
        if ((error = add_pattern(complaints, room, sources.patterns[i])) < 0)
            return journal_opening::failed;
    }
    for (int i = 0; i < sources.directory_count; ++i) {
        complaints.current = sources.directories[i];
        if ((error = add_directory(complaints, room, sources.directories[i], true)) < 0)
            return journal_opening::failed;
    }
    complaints.current = nullptr;
    // In the order of their paths, each once.
    std::sort(complaints.files, complaints.files + complaints.file_count,
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    int kept = 0;
    for (int i = 0; i < complaints.file_count; ++i) {
        if (kept > 0 && std::strcmp(complaints.files[kept - 1], complaints.files[i]) == 0)
            std::free(complaints.files[i]);
        else
            complaints.files[kept++] = complaints.files[i];
    }
    complaints.file_count = kept;
    return kept == 0 ? journal_opening::no_files : journal_opening::opened;
}

int next_journal_complaint(journal_complaints& complaints, journal_entry& entry)
{
    for (;;) {
        if (complaints.journal == nullptr) {
            if (complaints.local || complaints.next_file == complaints.file_count)
                return 0;
            // Each file on its own: the report needs no order among the
            // entries of different files, and sd-journal's interleaving of
            // many files costs a comparison with each of them per entry.
            complaints.current = complaints.files[complaints.next_file++];
            const char* paths[2] = {complaints.current, nullptr};
            int opened = sd_journal_open_files(&complaints.journal, paths, 0);
            if (opened < 0) {
                complaints.journal = nullptr;
                return opened;
            }
            if (int selected = select_complaints(complaints.journal); selected < 0) {
                close_journal(complaints);
                return selected;
            }
        }
        int moved = sd_journal_next(complaints.journal);
        if (moved > 0) {
            read_entry(complaints, entry);
            return 1;
        }
        if (complaints.local) {
            // The machine's journal is read to its end once: no file follows.
            close_journal(complaints);
            return moved;
        }
        close_journal(complaints);
        if (moved < 0)
            return moved;
    }
}
