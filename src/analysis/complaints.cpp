/*
 * Turns a write into one log line with journal fields, unless a matching complaint is still
 * remembered. The caller owns the list, which is kept in order of last sighting: a repeat moves
 * its entry to the tail, and a new entry pushes out the head once the list is full. The working
 * directory is worked out by the same rule for the lookup and for the text, so what is remembered
 * matches what was printed.
 */
#include "analysis/complaints.h"

#include <syslog.h>

#include <charconv>
#include <cstring>

#include "analysis/verdict.h"
#include "common/block_with_strings.h"
#include "common/log.h"

namespace {

// Null equals only null, so an executable that was not reported never matches a reported one, not
// even an empty string.
bool same_text(const char* a, const char* b)
{
    return a == nullptr || b == nullptr ? a == b : std::strcmp(a, b) == 0;
}

recent_path* find_recent(recent_path_list& recent, const char* path, const char* cwd,
                         const char* exe)
{
    recent_path* entry;
    TAILQ_FOREACH(entry, &recent.entries, link)
        if (std::strcmp(entry->path, path) == 0 && same_text(entry->cwd, cwd) &&
            same_text(entry->exe, exe))
            return entry;
    return nullptr;
}

// The texts are copied because the entry outlives the call's records. A null goes in as "" but is
// set back to null afterwards, which same_text relies on.
recent_path* new_recent(const char* path, const char* cwd, const char* exe)
{
    const std::string_view texts[] = {path, cwd != nullptr ? cwd : "", exe != nullptr ? exe : ""};
    const char* copies[3];
    recent_path* entry = new_with_strings<recent_path>(texts, copies);
    if (entry != nullptr) {
        entry->path = copies[0];
        entry->cwd = cwd != nullptr ? copies[1] : nullptr;
        entry->exe = exe != nullptr ? copies[2] : nullptr;
    }
    return entry;
}

// The working directory named beside the path, if any.
const char* named_cwd(const writer& who, const char* path, path_form form)
{
    return form == path_form::as_recorded && path[0] != '/' ? who.cwd : nullptr;
}

// A number as a field's text in `room`, or null when not reported. to_chars:
// no format string is read for each number of each complaint.
const char* number_text(long long number, char (&room)[24])
{
    if (number < 0)
        return nullptr;
    // The last byte is kept for the terminator; the largest long long has 19 digits, so the
    // conversion always fits.
    std::to_chars_result written = std::to_chars(room, room + sizeof room - 1, number);
    *written.ptr = '\0';
    return room;
}

void report(const writer& who, const char* path, bool created, path_form form)
{
    const char* operation = created ? COMPLAINT_CREATED : COMPLAINT_MODIFIED;
    bool unverified = form == path_form::as_recorded;
    const char* cwd = named_cwd(who, path, form);
    log_parts line;
    parts_add(line, log_name(writer_name(who)));
    parts_add(line, ": '");
    parts_add(line, log_name(path));
    parts_add(line, "' ");
    parts_add(line, operation);
    parts_add(line, " without using temporary file (will not complain about this file "
                    "again, for a while)");
    if (unverified) {
        // The mark opens a parenthesis that is closed below, with or without a working directory
        // between.
        parts_add(line, UNVERIFIED_MARK);
        if (cwd != nullptr) {
            parts_add(line, "; working directory '");
            parts_add(line, log_name(cwd));
            parts_add(line, "'");
        }
        parts_add(line, ")");
    }
    parts_add(line, "\n");
    // These buffers and command_line back the pointers in fields, so they must live until
    // log_report_fields returns.
    char pid[24], ppid[24], uid[24];
    decoded_command_line command_line;
    const log_field fields[] = {
        {COMPLAINT_PATH, path},
        {COMPLAINT_OPERATION, operation},
        {COMPLAINT_COMM, who.comm},
        {COMPLAINT_EXE, who.exe},
        {COMPLAINT_CMDLINE, writer_command_line(who, command_line)},
        {COMPLAINT_PID, number_text(who.pid, pid)},
        {COMPLAINT_PPID, number_text(who.ppid, ppid)},
        {COMPLAINT_UID, number_text(who.uid, uid)},
        {COMPLAINT_PATH_VERIFIED, unverified ? COMPLAINT_NOT_VERIFIED : nullptr},
        {COMPLAINT_CWD, cwd},
    };
    log_report_fields(LOG_CRIT, line, COMPLAINT_MESSAGE_ID, fields,
                      sizeof fields / sizeof fields[0]);
}

}  // namespace

void complain(recent_path_list& recent, const writer& who, const char* path, bool created,
              path_form form)
{
    const char* cwd = named_cwd(who, path, form);
    recent_path* known = find_recent(recent, path, cwd, who.exe);
    write_facts facts;
    facts.recently_reported = known != nullptr;
    // The branch dereferences known, so it relies on verdict_of turning down these facts only when
    // recently_reported is set.
    if (verdict_of(facts) != verdict::report) {
        TAILQ_REMOVE(&recent.entries, known, link);
        TAILQ_INSERT_TAIL(&recent.entries, known, link);
        return;
    }
    // Allocated before anything is evicted, so a failure leaves the remembered entries as they
    // were.
    recent_path* entry = new_recent(path, cwd, who.exe);
    if (entry == nullptr)
        return;
    // With 10 remembered, an eleventh replaces the head and the count stays at 10.
    if (recent.count == RECENT_PATHS_MAX) {
        recent_path* oldest = TAILQ_FIRST(&recent.entries);
        TAILQ_REMOVE(&recent.entries, oldest, link);
        delete_with_strings(oldest);
    } else {
        ++recent.count;
    }
    TAILQ_INSERT_TAIL(&recent.entries, entry, link);
    report(who, path, created, form);
}

void release_recent_paths(recent_path_list& recent)
{
    // The head is read afresh each time, since the entry holding the link has just been freed.
    while (recent_path* entry = TAILQ_FIRST(&recent.entries)) {
        TAILQ_REMOVE(&recent.entries, entry, link);
        delete_with_strings(entry);
    }
    recent.count = 0;
}
