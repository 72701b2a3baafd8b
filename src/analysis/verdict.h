// Why a write is reported or passed over: the whole decision, in one pure
// function of what the analysis knows of the write at each stage.
//
// A write is weighed as its facts become known, the same function each time:
//   1. at its path record, against what the call's flags let it write (the
//      call's meaning, call_meaning.h), the record's kind and the type of
//      its file;
//   2. once its file is placed: below a watched directory or not, and on a
//      file system that keeps its files or not;
//   3. once its writer is known: its name, and the writer's process name,
//      against the filter;
//   4. when it waits for a delay: as it comes to wait, against the creations
//      still waiting; after the delay, against the file's status then and
//      the later opens of the same file;
//   5. at the complaint: against the paths reported last, each with the
//      executable that wrote it.
// The facts of a stage not reached yet, or already weighed, are left out
// (null, or false for outside_roots) and not weighed again.
#pragma once

#include <string_view>

#include "analysis/call_table.h"
#include "analysis/write_event.h"
#include "analysis/write_filter.h"
#include "analysis/writer.h"

enum class verdict : unsigned char {
    report,           // nothing given speaks against it: reported (or weighed further)
    unknown_call,     // the call's own record (or openat2's flags) was lost: what it did is not known
    not_a_write,      // the call cannot have written this file (flags, failure, another call)
    special_file,     // not a regular file: a device node, a FIFO, a socket
    outside_roots,    // the file is not below a watched directory: another rule's record
    memory_file_system,  // on a memory or pseudo file system that no directory holding it is on
    temporary_name,   // the file's name looks temporary
    ignored_process,  // the writer's process name is ignored
    ignored_file,     // the file's name is ignored
    reopened_creation,  // opened again by the program that created it, while the creation
                        // waits for its judgement: judged as that creation
    unchanged,        // opened for writing, and not changed since (a lock file, an open to flush)
    changed_by_a_later_open,  // opened without truncation and changed since, but not before a
                              // later open of the same file, whose own judgement weighs the change
    replaced,         // created or opened, and replaced by another file or removed since
    empty,            // created or truncated, and empty since (a lock file)
    recently_reported,  // the file is among those reported last, by the same executable (complaints.h)
};

// What a stat of the path shows when the write is judged later.
struct file_status {
    bool present = false;  // the stat succeeded
    file_identity identity;
    long long size = 0;
    long long changed_ns = 0;   // st_ctim, nanoseconds of the real-time clock
    long long modified_ns = 0;  // st_mtim
};

// The file times come from the kernel's coarse clock, which lags by up to a
// tick (10 ms at HZ=100), and the record's stamp is cut to milliseconds: a
// file counts as changed after the event when one of its times is not earlier
// than the event's time minus this margin of two ticks at HZ=100.
constexpr long long FILE_TIME_MARGIN_MS = 20;

struct write_facts {
    // 1. The path record and its call (null: weighed before).
    const call_writes* call = nullptr;
    bool named = false;    // the record names a file (a name, not "(null)")
    bool created = false;  // a CREATE record: the call made the file
    unsigned file_type = 0;  // the S_IFMT bits of the record's mode; 0: not given
    // 2. The file lies outside every watched directory (known once placed).
    bool outside_roots = false;
    // The memory or pseudo file system the file lies on, as the mount table
    // names its type (null: one that keeps its files, or not known), and
    // whether a watched directory that holds the file lies on that same file
    // system: the directory was named knowing it, and is watched as asked.
    const char* memory_file_system = nullptr;
    bool watched_as_asked = false;
    // 3. The file's path and who wrote it, against the filter (null: not weighed).
    const char* path = nullptr;
    const writer* who = nullptr;
    const write_filter* filter = nullptr;
    // 4. As the write comes to wait for its delay: it opens again a file
    // that the same program created, by the same name, and that creation
    // still waits for its judgement (delayed_judgements.h says "same").
    bool reopens_a_creation = false;
    // The write and its file's status at the delayed judgement (null: not
    // judged later).
    const write_event* write = nullptr;
    const file_status* now = nullptr;
    // A later open for writing of the same file (device and inode), by
    // another call, that waits for a judgement of its own after this one;
    // its time as write_event::time_ms gives one (-1: not known).
    bool opened_again_later = false;
    long long later_open_ms = -1;
    // 5. At the complaint: the file is among those reported last, with the
    // same executable.
    bool recently_reported = false;
};

// The verdict on what `facts` give, the first reason against reporting in
// the order of the stages above:
//   1. unknown_call when the record names a file and the call is not known;
//      not_a_write when it names none, or the call cannot have made (CREATE)
//      or written (any other kind) it; special_file when the record's mode
//      gives any type but a regular file's (none given: taken as regular);
//   2. outside_roots; memory_file_system when the file lies on one and is
//      not watched as asked;
//   3. temporary_name (looks_temporary), ignored_process (the process name
//      equal to an ignored one), ignored_file (the last component equal to a
//      non-empty ignored name);
//   4. reopened_creation when it reopens a creation that waits; then by
//      what the call did to the file (write_event::kind):
//      - created: replaced unless the same file is still there, then empty
//        when it is empty;
//      - opened: replaced unless the same file is still there, unchanged
//        unless it changed after the event (empty or not: a file emptied
//        through its descriptor, as by ftruncate, was rewritten in place),
//        changed_by_a_later_open when it also changed after the later open
//        of the same file: the later open's judgement counts every change
//        from that moment on and weighs this one (when both held the file
//        open at once, the times cannot say whose write came last: the
//        later is named, and the file is still reported once);
//      - truncated: empty when the same file is still there and empty; a
//        file replaced or removed since was rewritten in place before.
//      An identity the records did not give compares equal to any file; an
//      unknown event time counts every file as changed. The times are the
//      file's change and modification times against the records' stamps,
//      with FILE_TIME_MARGIN_MS below each stamp;
//   5. recently_reported.
verdict verdict_of(const write_facts& facts);

// Whether the file's own name (the path's last component) looks like a
// temporary file (which is how files are written safely): it has a dot, and
// its extension (after its last dot) is "tmp" or "temp", it holds ".tmp" or
// "_tmp", or the extension is longer than four bytes and holds a capital
// letter (mkstemp's names).
bool looks_temporary(std::string_view path);

// The debug line's words before the name for a write passed over for
// `reason` (for special_file and memory_file_system, before the detail that
// follows them in parentheses); null for those that draw no line: report,
// not_a_write, and the reasons of the delayed judgement (reopened_creation,
// unchanged, changed_by_a_later_open, replaced, empty) and recently_reported.
const char* verdict_text(verdict reason);

// The detail that the debug line of `reason` names after its words, from the
// facts it was given for: the kind of a special file ("character device",
// "block device", "FIFO", "socket", ...), the type of a memory or pseudo file
// system ("tmpfs", "proc", ...); null for every other reason.
const char* verdict_detail(verdict reason, const write_facts& facts);

// Writes the debug line of a write passed over for `reason`, naming `name`
// (escaped) after the words, and `detail` (verdict_detail; null: none) in
// parentheses between them, when debug lines are on; nothing when
// verdict_text is null.
void log_passed_over(verdict reason, std::string_view name, const char* detail = nullptr);
