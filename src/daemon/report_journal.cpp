#include "daemon/report_journal.h"

#include <systemd/sd-journal.h>

#include <cstring>
#include <string_view>

#include "analysis/complaints.h"

namespace {

// The fields read, in the order of the rooms.
constexpr const char* FIELD_NAMES[6] = {
    "QUILLWARD_EXE", "QUILLWARD_COMM", "QUILLWARD_PATH",
    "QUILLWARD_CWD", "QUILLWARD_OPERATION", "QUILLWARD_PATH_VERIFIED",
};

// The field's value copied into `room`, at most REPORT_FIELD_MAX + 1 bytes;
// a null view when the entry does not hold it (or it cannot be read).
std::string_view read_field(sd_journal* journal, const char* name, char* room)
{
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_journal_get_data(journal, name, &data, &size) < 0)
        return {};
    std::size_t prefix = std::strlen(name) + 1;  // "NAME="
    if (size < prefix)
        return {};
    std::size_t length = size - prefix;
    if (length > REPORT_FIELD_MAX + 1)
        length = REPORT_FIELD_MAX + 1;
    if (length != 0)
        std::memcpy(room, static_cast<const char*>(data) + prefix, length);
    return {room, length};
}

int next_complaint(void* source, complaint_fields& into)
{
    auto& complaints = *static_cast<journal_complaints*>(source);
    sd_journal* journal = complaints.journal;
    int moved = sd_journal_next(journal);
    if (moved <= 0)
        return moved;
    std::string_view* fields[6] = {&into.exe, &into.comm, &into.path,
                                   &into.cwd, &into.operation, &into.path_verified};
    for (int i = 0; i < 6; ++i)
        *fields[i] = read_field(journal, FIELD_NAMES[i], complaints.rooms[i]);
    std::uint64_t usec = 0;
    into.realtime_usec = sd_journal_get_realtime_usec(journal, &usec) == 0 ? usec : 0;
    return 1;
}

}  // namespace

journal_complaints::~journal_complaints()
{
    if (journal != nullptr)
        sd_journal_close(journal);
}

int open_journal_complaints(journal_complaints& complaints)
{
    int opened = sd_journal_open(&complaints.journal, SD_JOURNAL_LOCAL_ONLY);
    if (opened < 0) {
        complaints.journal = nullptr;
        return opened;
    }
    // Fields longer than the longest taken need not be read whole.
    sd_journal_set_data_threshold(complaints.journal, REPORT_FIELD_MAX + 64);
    char match[64] = "MESSAGE_ID=";
    std::strncat(match, COMPLAINT_MESSAGE_ID, sizeof match - std::strlen(match) - 1);
    int matched = sd_journal_add_match(complaints.journal, match, 0);
    if (matched < 0)
        return matched;
    // From the head whatever the start: entries are in the journal's order,
    // which a clock set back makes differ from that of their times, and the
    // report passes over those before the start itself.
    return sd_journal_seek_head(complaints.journal);
}

bool journal_has_files(const journal_complaints& complaints)
{
    return complaints.journal != nullptr && (sd_journal_has_runtime_files(complaints.journal) > 0 ||
                                             sd_journal_has_persistent_files(complaints.journal) > 0);
}

complaint_reader journal_complaint_reader(journal_complaints& complaints)
{
    return {next_complaint, &complaints};
}
