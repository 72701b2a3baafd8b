/*
 * Holds back the report of a created file until a timer of its own fires, then looks at the file
 * again. Arming copies the path and the writer's strings into one block and links it into the
 * pending list. The timer's handler unlinks the block, judges the file and frees the block, while
 * a release frees the blocks still linked.
 */
#include "analysis/creation_checks.h"

#include <sys/stat.h>
#include <sys/timerfd.h>

#include "analysis/complaints.h"
#include "common/block_with_strings.h"

namespace {

std::string_view text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

void schedule_creation_check(creation_checks& checks, const writer& who, const char* path,
                             file_identity created)
{
    const std::string_view texts[] = {path, text_or_empty(who.comm), text_or_empty(who.exe),
                                      text_or_empty(who.command_line)};
    const char* copies[4];
    pending_check* check = new_with_strings<pending_check>(texts, copies);
    if (check == nullptr)
        return;
    check->path = copies[0];
    check->who = who;
    // A null string was copied as an empty text, so its pointer goes back to null and a missing
    // field stays distinct from an empty one.
    check->who.comm = who.comm != nullptr ? copies[1] : nullptr;
    check->who.exe = who.exe != nullptr ? copies[2] : nullptr;
    check->who.command_line = who.command_line != nullptr ? copies[3] : nullptr;
    check->created = created;
    check->owner = &checks;
    check->source = {finish_creation_check, check};
    check->timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
    itimerspec delay{};
    delay.it_value.tv_sec = checks.delay;
    // A negative delay cannot be armed.
    if (!check->timer.valid() || timerfd_settime(check->timer.get(), 0, &delay, nullptr) < 0 ||
        scheduler_add(*checks.scheduler, check->timer.get(), &check->source) < 0) {
        // The check is not linked yet, so freeing its block is enough.
        delete_with_strings(check);
        return;
    }
    tail_queue_append(checks.pending, check);
}

void finish_creation_check(void* argument)
{
    auto* check = static_cast<pending_check*>(argument);
    creation_checks& checks = *check->owner;
    tail_queue_remove(checks.pending, check);
    struct stat status;
    // With an identity recorded, a 100-byte file at the path counts only if device and inode both
    // match; without one, the size alone decides.
    if (stat(check->path, &status) == 0 && status.st_size != 0 &&
        (!check->created.known ||
         (status.st_dev == check->created.device && status.st_ino == check->created.inode)))
        complain(*checks.recent, check->who, check->path, true);
    delete_with_strings(check);  // closing the timer also takes it out of the epoll set
}

void release_pending_checks(creation_checks& checks)
{
    while (pending_check* check = checks.pending.first) {
        tail_queue_remove(checks.pending, check);
        delete_with_strings(check);
    }
}
