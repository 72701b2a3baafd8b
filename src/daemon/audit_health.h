// Watching over the kernel's side while the daemon runs: records the kernel
// dropped (its lost count, read with AUDIT_GET on the status channel) are
// warned about with their number and time span, at most once every few
// seconds however many are lost; auditing switched off behind the daemon's
// back is switched on again and the one who did it named. Never a status
// query per record: after an overrun, and on a timer while records flow.
// Beside another receiver, whose copy the kernel drops for a full socket
// without counting, the events missed are counted by the gaps in the
// serials and warned about in the same way.
#pragma once

#include <cstdint>
#include <string_view>

#include "audit/serial_gaps.h"
#include "common/event_scheduler.h"
#include "common/unique_fd.h"
#include "daemon/auditing.h"

// The timer's period, and the shortest time between two loss warnings.
constexpr int HEALTH_PERIOD_SECONDS = 5;
// Without records the status is still checked, less often.
constexpr int HEALTH_IDLE_PERIODS = 12;

struct audit_health {
    auditing_state* auditing = nullptr;
    unique_fd timer;
    event_source source;
    bool records_seen = false;      // since the last query
    int idle_periods = 0;
    std::uint32_t known_lost = 0;   // the lost count at `known_at` (0 after a reset), all reported
    double known_at = 0;            // monotonic seconds
    double warned_at = -1e9;
    bool off_warned = false;        // beside another receiver: once until it is on again
    // Beside another receiver: the serials of the multicast copy, the events
    // missed up to `missed_known_at` (all reported), the last such warning.
    serial_gaps gaps;
    std::uint64_t known_missed = 0;
    double missed_known_at = 0;
    double missed_warned_at = -1e9;
    // A CONFIG_CHANGE that switched auditing off, waiting for the SYSCALL
    // record of its event, which names who did it.
    unsigned long long disabled_serial = 0;
};

// Reads the lost count to start from on the open status channel of
// `auditing` (before the take-over: the count is the kernel's, not yet the
// daemon's) and registers the timer. 0, or the negative errno value of the
// registration. A timer that cannot be made is
// warned about ("audit status timer") and done without.
int audit_health_init(audit_health& health, auditing_state& auditing,
                      event_scheduler& scheduler);

// Records arrived: the next tick queries the status.
inline void note_records(audit_health& health)
{
    health.records_seen = true;
}

// A record of the multicast copy arrived: its serial is noted.
void note_multicast_record(audit_health& health, std::string_view text);

// The record socket overran (ENOBUFS): the count is read now.
void note_overrun(audit_health& health);

// A record that may tell of auditing switched off: a CONFIG_CHANGE
// "op=set audit_enabled=0", then the SYSCALL and EOE records of its event.
// Cheap for every other record.
void note_status_record(audit_health& health, int type, std::string_view text);

// The timer's handler (the argument is the audit_health).
void check_audit_health(void* health);

// The watch ends: the timer is closed (its registration with it), then the
// last look at the kernel's lost count, once give_back_auditing() has given
// auditing back (no record can be lost after that): the records dropped
// since the last warning are warned about now, whatever the pause since it,
// so that the warnings add up to every record lost while the daemon ran. As
// the receiver only, and not after a start-up that failed or a refused
// give-back; a failed query is a warning.
void audit_health_finish(audit_health& health);
