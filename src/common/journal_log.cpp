#include "common/journal_log.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

// Without the source location libsystemd adds by default (CODE_FILE,
// CODE_LINE, CODE_FUNC): the entry holds the fields given, no others.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace {

constexpr char journal_socket_path[] = "/run/systemd/journal/socket";

}  // namespace

bool journal_present(journal_sender& sender)
{
    if (sender.absent_at >= 0 && time(nullptr) == sender.absent_at)
        return false;
    int saved_errno = errno;
    bool there = access(journal_socket_path, F_OK) == 0;
    errno = saved_errno;
    sender.absent_at = there ? -1 : time(nullptr);
    return there;
}

bool send_journal_entry(journal_sender& sender, const iovec* fields, int count, std::size_t size)
{
    if (count < 1 || count > journal_most_fields || size > journal_entry_capacity)
        return false;
    int saved_errno = errno;
    int sent = sd_journal_sendv(fields, count);
    errno = saved_errno;
    if (sent < 0)
        sender.absent_at = time(nullptr);  // the journal went away, or refused this entry
    return sent >= 0;
}
