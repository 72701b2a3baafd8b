#include "analysis/delayed_judgements.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "analysis/complaints.h"
#include "analysis/file_identities.h"
#include "common/block_with_strings.h"

namespace {

constexpr long long NS_PER_S = 1000000000LL;

long long nanoseconds(const timespec& time)
{
    // 2 s and 5 ns give 2000000005.
    return static_cast<long long>(time.tv_sec) * NS_PER_S + time.tv_nsec;
}

// Arms the queue's timer for its head, or disarms it when the queue is empty.
void arm_for_head(judgement_queue& queue)
{
    const monotonic_clock& clock = *queue.owner->scheduler->clock;
    if (pending_judgement* head = TAILQ_FIRST(&queue.pending))
        clock.timer_arm(clock.context, queue.timer.get(), head->deadline_ns);
    else
        clock.timer_disarm(clock.context, queue.timer.get());
}

// The queue's timer, made and registered at its first use.
bool timer_ready(judgement_queue& queue, event_scheduler& scheduler)
{
    if (queue.timer.valid())
        return true;
    const monotonic_clock& clock = *queue.owner->scheduler->clock;
    // Held locally until it is registered: on failure it is closed here and the queue's timer
    // stays invalid, so the next write tries again.
    unique_fd timer(clock.timer_new(clock.context));
    if (!timer.valid())
        return false;
    queue.source = {judge_due, &queue};
    if (scheduler_add(scheduler, timer.get(), &queue.source) < 0)
        return false;
    queue.timer = std::move(timer);
    return true;
}

std::string_view text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

bool has_room(const judgement_queue& queue)
{
    return queue.count < PENDING_JUDGEMENTS_MAX && queue.bytes < PENDING_BYTES_MAX;
}

// Out of its queue; still in the index if it was.
void take_out(judgement_queue& queue, pending_judgement* entry)
{
    TAILQ_REMOVE(&queue.pending, entry, link);
    --queue.count;
    queue.bytes -= entry->bytes;
    entry->queue = nullptr;
}

// At the tail of `queue`, due at `deadline_ns`: no earlier than any deadline
// in it, since all of them were reckoned with the same delay.
void put_in(judgement_queue& queue, pending_judgement* entry, long long deadline_ns)
{
    bool was_empty = TAILQ_EMPTY(&queue.pending);
    entry->deadline_ns = deadline_ns;
    entry->queue = &queue;
    TAILQ_INSERT_TAIL(&queue.pending, entry, link);
    ++queue.count;
    queue.bytes += entry->bytes;
    if (was_empty)
        arm_for_head(queue);
}

void forget(delayed_judgements& judgements, judgement_queue& queue, pending_judgement* entry)
{
    take_out(queue, entry);
    index_remove(judgements.index, *entry);
}

long long deadline_in(const delayed_judgements& judgements, const judgement_queue& queue)
{
    return clock_now_ns(*judgements.scheduler->clock) + static_cast<long long>(queue.delay) * NS_PER_S;
}

bool same_program(const writer& creator, const writer& who)
{
    return creator.exe != nullptr && who.exe != nullptr && std::strcmp(creator.exe, who.exe) == 0 &&
           creator.uid == who.uid;
}

// The creation, waiting for its judgement, that this open of an existing
// file opens again: the same file by the same name, by the same program.
pending_judgement* creation_reopened(const delayed_judgements& judgements, const writer& who,
                                     const char* path, const write_event& write)
{
    if (write.kind == write_kind::created)
        return nullptr;
    pending_judgement* creation = index_find(judgements.index, write.identity, write_kind::created);
    if (creation == nullptr || std::strcmp(creation->path, path) != 0 ||
        !same_program(creation->who, who))
        return nullptr;
    return creation;
}

// A later open for writing of the file, at `time_ms`, judged itself (or with
// its creation) at `deadline_ns`: the open of the file that nothing explained
// yet is explained by it, when it is judged no later.
void explain_earlier_open(delayed_judgements& judgements, const file_identity& file,
                          long long time_ms, long long deadline_ns)
{
    pending_judgement* earlier = index_find(judgements.index, file, write_kind::opened);
    if (earlier == nullptr || earlier->deadline_ns > deadline_ns)
        return;
    earlier->opened_again_later = true;
    earlier->later_open_ms = time_ms;
    index_remove(judgements.index, *earlier);
}

// The open is judged as the creation it opens again: once, at the later of
// the creation's deadline and the open's own, so that what the open does
// is weighed too.
void judge_with_creation(delayed_judgements& judgements, pending_judgement& creation)
{
    judgement_queue& modifications = judgements.modifications;
    if (modifications.delay <= 0)
        return;
    long long own_deadline = deadline_in(judgements, modifications);
    if (own_deadline > creation.deadline_ns && has_room(modifications) &&
        timer_ready(modifications, *judgements.scheduler)) {
        // Its old queue's timer is left armed for it: it can only wake up
        // once too early, to be armed for the head then.
        take_out(*creation.queue, &creation);
        put_in(modifications, &creation, own_deadline);
    }
}

// The write waiting in its queue, indexed if a later write can concern it;
// null when it was reported at once instead.
pending_judgement* made_to_wait(delayed_judgements& judgements, const writer& who,
                                const char* path, const write_event& write)
{
    bool created = write.kind == write_kind::created;
    judgement_queue& queue = queue_for(judgements, write.kind);
    // A relative name not verified cannot be looked at later: relative to
    // what is not known.
    bool unjudgeable = write.form == path_form::as_recorded && path[0] != '/';
    if (queue.delay <= 0 || unjudgeable || !has_room(queue) ||
        !timer_ready(queue, *judgements.scheduler)) {
        complain(*judgements.recent, who, path, created, write.form);
        return nullptr;
    }
    decoded_command_line decoded;
    const char* command_line = writer_command_line(who, decoded);
    const std::string_view texts[] = {path, text_or_empty(who.comm), text_or_empty(who.exe),
                                      text_or_empty(command_line)};
    const char* copies[4];
    pending_judgement* entry = new_with_strings<pending_judgement>(texts, copies);
    if (entry == nullptr) {
        complain(*judgements.recent, who, path, created, write.form);
        return nullptr;
    }
    entry->path = copies[0];
    entry->who = who;
    entry->who.comm = who.comm != nullptr ? copies[1] : nullptr;
    entry->who.exe = who.exe != nullptr ? copies[2] : nullptr;
    entry->who.command_line = command_line != nullptr ? copies[3] : nullptr;
    entry->who.encoded_command_line = {};  // in the record, gone by the judgement
    entry->who.cwd = nullptr;  // named only beside a relative name, which does not wait
    entry->write = write;
    entry->bytes = sizeof(pending_judgement) + 4;
    for (std::string_view text : texts)
        entry->bytes += text.size();
    put_in(queue, entry, deadline_in(judgements, queue));
    return entry;
}

// Judges the writes of the queue due by `now`, at most `most` of them.
void judge_until(judgement_queue& queue, recent_path_list& recent, long long now, int most)
{
    for (int judged = 0; judged < most; ++judged) {
        pending_judgement* entry = TAILQ_FIRST(&queue.pending);
        if (entry == nullptr || entry->deadline_ns > now)
            break;
        forget(*queue.owner, queue, entry);
        file_status status = status_of_path(entry->path, queue.owner->devices, entry->write.identity);
        write_facts later;
        later.write = &entry->write;
        later.now = &status;
        later.opened_again_later = entry->opened_again_later;
        later.later_open_ms = entry->later_open_ms;
        if (verdict_of(later) == verdict::report)
            complain(recent, entry->who, entry->path, entry->write.kind == write_kind::created,
                     entry->write.form);
        delete_with_strings(entry);
    }
}

void release_queue(delayed_judgements& judgements, judgement_queue& queue)
{
    while (pending_judgement* entry = TAILQ_FIRST(&queue.pending)) {
        forget(judgements, queue, entry);
        delete_with_strings(entry);
    }
    queue.timer.reset();  // closing it also takes it out of the epoll set
}

}  // namespace

file_status status_of_path(const char* path, mount_devices* devices, file_identity recorded)
{
    file_status now;
    struct stat status;
    if (stat(path, &status) != 0)
        return now;
    now.present = true;
    now.identity = {status.st_dev, status.st_ino, true};
    // The same inode under another device number may still be the recorded file, so the identity
    // is worked out again in the records' terms. With a different inode the files differ anyway,
    // and the lookup is spared.
    if (recorded.known && status.st_ino == recorded.inode && status.st_dev != recorded.device)
        now.identity = recorded_identity(devices, status, AT_FDCWD, path, true);
    now.size = status.st_size;
    now.changed_ns = nanoseconds(status.st_ctim);
    now.modified_ns = nanoseconds(status.st_mtim);
    return now;
}

void judgements_init(delayed_judgements& judgements, int create_delay, int modify_delay,
                     event_scheduler& scheduler, recent_path_list& recent)
{
    judgements.creations.delay = create_delay;
    judgements.modifications.delay = modify_delay;
    judgements.creations.owner = &judgements;
    judgements.modifications.owner = &judgements;
    judgements.scheduler = &scheduler;
    judgements.recent = &recent;
}

judgement_queue& queue_for(delayed_judgements& judgements, write_kind kind)
{
    return kind == write_kind::created ? judgements.creations : judgements.modifications;
}

void judge_write(delayed_judgements& judgements, const writer& who, const char* path,
                 const write_event& write)
{
    pending_judgement* judged_with = creation_reopened(judgements, who, path, write);
    write_facts arrival;
    arrival.reopens_a_creation = judged_with != nullptr;
    if (verdict_of(arrival) == verdict::reopened_creation)
        judge_with_creation(judgements, *judged_with);
    else if ((judged_with = made_to_wait(judgements, who, path, write)) == nullptr)
        return;
    if (write.kind != write_kind::created)
        explain_earlier_open(judgements, write.identity, write.time_ms, judged_with->deadline_ns);
    if (indexable(*judged_with) && !judged_with->indexed)
        index_add(judgements.index, *judged_with);  // without memory for it, no later write finds it
}

void judge_due(void* argument)
{
    auto& queue = *static_cast<judgement_queue*>(argument);
    delayed_judgements& judgements = *queue.owner;
    // Drained so that the level-triggered wait does not wake again; EAGAIN
    // (nothing to drain) changes nothing, the queue's deadlines decide.
    unsigned long long expirations;
    ssize_t drained = read(queue.timer.get(), &expirations, sizeof expirations);
    static_cast<void>(drained);
    // With 300 entries due, 256 are judged here; the 44 left keep a past deadline at the head, for
    // which the timer is armed again below.
    judge_until(queue, *judgements.recent, clock_now_ns(*judgements.scheduler->clock),
                JUDGEMENTS_PER_WAKE);
    arm_for_head(queue);
}

void judge_pending_now(delayed_judgements& judgements)
{
    for (judgement_queue* queue : {&judgements.creations, &judgements.modifications}) {
        // The largest time makes every deadline due and the largest count lifts the limit per
        // wake-up, so the queue is emptied.
        judge_until(*queue, *judgements.recent, LLONG_MAX, INT_MAX);
        // A queue that never had a write wait has no timer; otherwise the emptied queue gets its
        // timer disarmed.
        if (queue->timer.valid())
            arm_for_head(*queue);
    }
}

void release_pending_judgements(delayed_judgements& judgements)
{
    release_queue(judgements, judgements.creations);
    release_queue(judgements, judgements.modifications);
    index_release(judgements.index);
}
