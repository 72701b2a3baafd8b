// Writes judged some seconds after the event by what happened to the file
// since (the verdict's last stage, verdict.h): a file renamed away, left
// empty, or opened without being changed was not rewritten in place, and
// draws nothing.
//
// Every judgement of one kind (creations, modifications) waits the same
// delay, so the pending judgements of a kind form a queue in the order of
// their deadlines, waited on by one timer for the whole queue, armed for the
// head's deadline. Memory and descriptors stay bounded however many writes
// are pending: two timers in all, and at most PENDING_JUDGEMENTS_MAX entries
// or PENDING_BYTES_MAX bytes per queue; a write beyond the bound is reported
// at once, as without a delay (erring on the side of reporting).
//
// Which write a change is blamed on, where several calls open the same file
// (device and inode) within the delays:
// - An open without truncation whose file changed after it is passed over
//   when the change came no earlier than a later open for writing of the
//   same file by another call, truncating or not, that waits for a judgement
//   of its own no earlier than this one's (verdict.h, changed_by_a_later_open):
//   that judgement reports the file if the change left it rewritten in place.
//   apt-get opens dpkg's lock O_RDWR|O_CREAT and never writes it, and dpkg
//   then truncates it twice: the lock's new times are dpkg's, whose
//   truncations leave it empty, and nobody is blamed.
// - An open for writing, truncating or not, of a file that the same program
//   created by the same name, while that creation waits for its judgement,
//   is judged as that creation (verdict.h, reopened_creation), and once: the
//   creation is judged at the later of its own deadline and the one the
//   open would have had, so renamed away or removed by then it draws
//   nothing, still there and not empty it is reported "created". The same
//   program is the same executable (the records' exe=, reported for both)
//   run by the same user (uid=): a shell script's commands are one program,
//   two users' shells are not. Without a create delay nothing waits to be
//   found: the creation is reported at once and a later open judged as any
//   modification. An existing file truncated stays a modification, renamed
//   away or not: its old data was destroyed in place.
// The pending judgements of each file are found through an index over their
// identities (pending_index.h), so that a write costs a hash and a short
// chain, whatever is pending.
#pragma once

#include <sys/queue.h>

#include <cstddef>

#include "analysis/pending_index.h"
#include "analysis/verdict.h"
#include "analysis/write_event.h"
#include "analysis/writer.h"
#include "common/event_scheduler.h"
#include "common/mount_devices.h"
#include "common/unique_fd.h"

struct recent_path_list;
struct judgement_queue;

// The status of `path` now (following symbolic links, as the writer's open
// did). Its identity is as the records give one (file_identities.h): where
// st_dev is not the device of `recorded` while the inode is its, the device
// of the file's superblock, told through `devices` (null: st_dev as it is).
file_status status_of_path(const char* path, mount_devices* devices = nullptr,
                           file_identity recorded = {});

// One pending judgement, allocated as a single block: this record, then the
// path and the writer's strings, each zero-terminated.
struct pending_judgement {
    TAILQ_ENTRY(pending_judgement) link;
    judgement_queue* queue = nullptr;  // the one it waits in (a creation reopened can move)
    long long deadline_ns = 0;  // on the queue's clock (CLOCK_MONOTONIC)
    std::size_t bytes = 0;      // the whole block
    const char* path = nullptr;
    writer who;  // its strings in the block (or null)
    write_event write;
    // Opened without truncation: the first later open of the same file that
    // explains a change (verdict.h, write_facts).
    bool opened_again_later = false;
    long long later_open_ms = -1;
    LIST_ENTRY(pending_judgement) same_bucket;  // in the index, when `indexed`
    bool indexed = false;
};

constexpr int PENDING_JUDGEMENTS_MAX = 16384;
constexpr std::size_t PENDING_BYTES_MAX = 4u << 20;
// Judged per wake-up of a queue's timer; the rest, already due, wake it
// again at once, so that the audit socket is served in between.
constexpr int JUDGEMENTS_PER_WAKE = 256;

struct delayed_judgements;

// The judgements of one kind: all wait `delay` seconds, the earliest
// deadline at the head.
struct judgement_queue {
    TAILQ_HEAD(pending_judgements, pending_judgement) pending;
    int count = 0;
    std::size_t bytes = 0;
    int delay = 0;   // seconds; 0 (or less): judged at once, that is reported
    unique_fd timer; // one-shot timer of the clock, made at the first use
    event_source source;  // the timer's handler: judge_due, with this queue
    delayed_judgements* owner = nullptr;

    judgement_queue() { TAILQ_INIT(&pending); }
    // The scheduler points at `source`, the last entry into the head.
    judgement_queue(const judgement_queue&) = delete;
    judgement_queue& operator=(const judgement_queue&) = delete;
};

struct delayed_judgements {
    judgement_queue creations;      // --create-delay
    judgement_queue modifications;  // --modify-delay
    event_scheduler* scheduler = nullptr;  // where the timers are waited on; its clock
                                           // gives the deadlines' time and the timers
    recent_path_list* recent = nullptr;    // where a judged write is complained about
    mount_devices* devices = nullptr;      // the owner's, for the files' identities (null: st_dev)
    pending_index index;  // the creations and the opens not explained yet, by their files
};

// Sets the delays and where timers and complaints go; the deadlines are
// reckoned on the scheduler's clock, which makes the timers too. Nothing is
// allocated yet.
void judgements_init(delayed_judgements& judgements, int create_delay, int modify_delay,
                     event_scheduler& scheduler, recent_path_list& recent);

// The queue a write of this kind waits in.
judgement_queue& queue_for(delayed_judgements& judgements, write_kind kind);

// Handles one write: reported at once when its kind has no delay, else
// judged when the delay is over. When it cannot wait (the queue is full,
// memory or the timer failed) or cannot be judged (a relative name not
// verified), it is reported at once too. An open of a file whose creation
// by the same program waits is judged with it instead (see above), and an
// open for writing that waits explains the earlier open of the same file
// that nothing explained yet.
void judge_write(delayed_judgements& judgements, const writer& who, const char* path,
                 const write_event& write);

// The timer's handler (the argument is the judgement_queue): judges the
// writes that are due, up to JUDGEMENTS_PER_WAKE, and arms the timer for
// the next.
void judge_due(void* queue);

// Judges every pending write now, due or not, by what its file is at this
// moment: at the analysis's end, and a test's or fuzzer's way to see the
// judgement without waiting.
void judge_pending_now(delayed_judgements& judgements);

// Frees every pending judgement without judging it, the index, and closes
// the timers.
void release_pending_judgements(delayed_judgements& judgements);
