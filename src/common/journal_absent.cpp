// The journal sender of a build without libsystemd: there is no journal, so
// every report goes to the system log (log.h).
#include "common/journal_log.h"

bool journal_present(journal_sender&)
{
    return false;
}

bool send_journal_entry(journal_sender&, const iovec*, int, std::size_t)
{
    return false;
}
