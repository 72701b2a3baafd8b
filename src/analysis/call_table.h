// The calls whose records are still arriving, each found by the event serial
// that stamps its records ("audit(TIME:SERIAL): "). The kernel interleaves the
// records of calls made at the same time on other processors, and can hold
// one writer between two records of its call while other calls go through
// whole.
#pragma once

#include <cstddef>
#include <string_view>

#include "analysis/write_event.h"
#include "analysis/writer.h"
#include "audit/record_fields.h"
#include "common/monotonic_clock.h"
#include "common/owned_string.h"

// A file the call wrote, found in one of its path records, held until the
// call's last records have told who made it.
struct noted_write {
    owned_string path;  // real, or as the records give it
    write_event write;  // what the call did to the file, when, and which it was
};

// A watched call names one written file (PARENT records aside); room for a
// few more, beyond which a write is reported without waiting.
constexpr int CALL_WRITES_MAX = 4;

// A text one of the call's records gave, decoded (a name, a directory): in
// its call's room when it fits, else on the heap.
struct call_text {
    const char* text = nullptr;  // null: not given (or memory was short)
    owned_string heap;           // holds the text when the room was full

    explicit operator bool() const { return text != nullptr; }
    const char* get() const { return text; }
    void reset()
    {
        text = nullptr;
        heap.reset();
    }
};

// What a call's own records say it may have written (call_meaning.h reads
// them). Until they have come nothing is known, and nothing is reported.
struct call_writes {
    // Its system-call record came, and for openat2 the record of its flags
    // too: the rest is known.
    bool known = false;
    bool creates = false;          // a file its CREATE path record names, it made
    bool writes_existing = false;  // an existing file it names, it wrote
    write_kind existing = write_kind::truncated;  // how, when writes_existing
    bool flags_to_come = false;    // openat2 that succeeded: known once its flags' record comes
    // A relative name of the call is relative to the working directory: open,
    // creat and truncate, openat and openat2 with AT_FDCWD. Else (another
    // descriptor, ftruncate, a call not known) it is relative to a directory
    // the records do not name.
    bool from_working_directory = false;
};

// Room in each call for its texts: the process name, executable, working
// directory and path names of the usual call fit, so that most calls cost
// no heap allocation for them.
constexpr std::size_t CALL_TEXT_ROOM = 320;

// What is known of one call while its records arrive. A slot is only ever
// reset in place (its texts point into its own room), never copied.
struct call_state {
    unsigned long long serial = 0;  // 0: the records carry no stamp
    call_text comm;                 // null: "unknown" (no usable system-call record)
    call_text exe;                  // from the system-call record; null: not there
    // From the PROCTITLE record: its field's value kept as it came (a writer
    // decodes it only when needed), or decoded when longer than the room.
    char encoded_command_line[ENCODED_COMMAND_LINE_MAX];
    std::size_t encoded_command_line_length = 0;
    owned_string command_line;      // arguments joined by spaces
    long long pid = -1;             // -1: not reported
    long long ppid = -1;
    long long uid = -1;
    // Its system-call record carries the key of the daemon's rules: one of
    // them matched, so the call's file lies below a watched directory.
    bool by_our_rule = false;
    call_text parent_name;          // from a PARENT path record, until the next path record
    file_identity parent;           // the directory that PARENT record names, really
    call_text cwd;                  // the calling process's working directory
    unsigned long long arrival = 0;  // when its first record came; 0: slot free
    long long began_ns = 0;          // when, on the table's clock, read coarse
    call_writes writes;  // what it may have written: nothing known until its system-call record
    noted_write noted[CALL_WRITES_MAX];  // reported when the call ends
    int noted_count = 0;
    char room[CALL_TEXT_ROOM];  // the call_texts that fit, one after the other
    std::size_t room_used = 0;

    call_state() = default;
    call_state(const call_state&) = delete;  // its texts point into its own room
    call_state& operator=(const call_state&) = delete;
};

// Empties the slot in place: everything as a new call_state has it, without
// writing its rooms (only the bytes their lengths count are ever read).
void reset_call(call_state& call);

// `raw`, a field's value as its record gives it, decoded into `text`: in the
// call's room while there is room, else on the heap. Null when it does not
// decode (see decode_field()) or memory is short.
void keep_text(call_state& call, call_text& text, std::string_view raw);

// A call holds its slot until its end-of-event record, however many other
// calls come meanwhile (with four writers on two processors, up to 100 calls
// began between one call's first and last record). Each process has at most
// one call in flight, so only when every slot is held (records the kernel
// dropped) does the oldest give way; a call that has noted writes also gives
// way when it is older than the bound of unfinished_calls.h.
constexpr int CALLS_IN_FLIGHT = 64;

// Room for a stamp "audit(SECONDS.MILLIS:SERIAL)", each number of 20 digits at most.
constexpr std::size_t STAMP_MAX = 64;

struct call_table {
    call_state calls[CALLS_IN_FLIGHT];
    int latest = 0;                   // the call begun last
    unsigned long long arrivals = 0;  // calls begun so far
    // The stamp of the last record whose serial was read (its text up to the
    // first ')'), and that serial: the records of one event come one after
    // the other, so most records are matched against it instead of parsed.
    char last_stamp[STAMP_MAX];
    std::size_t last_stamp_length = 0;
    unsigned long long last_serial = 0;
    // What a call's start is read on (coarse_now_ns): the analysis's
    // scheduler's clock, that of its unfinished-call timer.
    const monotonic_clock* clock = &system_monotonic_clock();
};

// record_serial() of a record, remembered for the next record of the same stamp.
unsigned long long serial_of(call_table& table, std::string_view record);

// The slot the next begin_call takes: a free one, else that of the call that
// began first, whose noted writes the caller reports before it is taken.
call_state& next_call_slot(call_table& table);

// The call of `serial` (not 0) in flight; null when none is.
call_state* find_call(call_table& table, unsigned long long serial);

// A fresh call for `serial` (its system-call record, or the first record of
// a call whose system-call record was lost), in a free slot; when every slot
// is held, in the slot of the call that began first. Notes when it began, on
// the table's clock.
call_state& begin_call(call_table& table, unsigned long long serial);

// The event's last record came: its call's slot is free again.
void end_call(call_table& table, unsigned long long serial);
