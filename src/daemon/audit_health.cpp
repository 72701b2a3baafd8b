/*
 * Watches the kernel's audit status for dropped records, missed multicast events and auditing
 * being switched off, and reports each to the log. The periodic timer runs check_audit_health,
 * which skips some idle ticks before it queries; an overrun queries at once. A switch-off can also
 * show first in a status record: a receiver then switches auditing back on and keeps the event's
 * serial in disabled_serial until a later record of that event names the process or ends it. While
 * that serial is set, query leaves the switch-off alone.
 */
#include "daemon/audit_health.h"

#include <linux/audit.h>
#include <sys/timerfd.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "audit/record_fields.h"
#include "common/log.h"

namespace {

double monotonic_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// `at_once`: the last look, at the stop, which waits for no pause.
void take_lost_count(audit_health& health, std::uint32_t lost, bool at_once = false)
{
    double now = monotonic_seconds();
    // Below the count known: another program reset it (auditctl --reset-lost,
    // on kernels with AUDIT_STATUS_LOST), and what it holds now was lost
    // since. Without the reset the count only wraps, which the unsigned
    // difference counts right.
    if (lost < health.known_lost && has_lost_reset(health.auditing->kernel))
        health.known_lost = 0;
    if (lost == health.known_lost) {
        health.known_at = now;  // nothing lost up to now: the next span starts here
        return;
    }
    if (!at_once && now - health.warned_at < HEALTH_PERIOD_SECONDS)
        return;  // the next query after the pause reports these too
    char line[160];
    // Rounded to whole seconds: 9.6 gives 10, and 0.3 gives 0, which is printed as 1.
    long span = static_cast<long>(now - health.known_at + 0.5);
    // The unsigned difference holds across a wrap: 4294967290 known and 4 now make 10 dropped.
    std::snprintf(line, sizeof line,
                  "kernel dropped %u audit records in the last %ld s: writes in that time may "
                  "not be reported",
                  lost - health.known_lost, span < 1 ? 1 : span);
    log_report(LOG_WARNING, line);
    health.known_lost = lost;
    health.known_at = now;
    // Kept apart from known_at, which a look without losses moves too; this one only spaces the
    // warnings.
    health.warned_at = now;
}

// Beside another receiver: the serials settled since the last query, and a
// warning for those missed, spaced as the loss warnings are.
void take_missed_events(audit_health& health)
{
    std::uint64_t missed = serial_gaps_settle(health.gaps);
    // Counting this as records seen keeps the next tick from being skipped as idle.
    if (health.gaps.settle_to + 1 != health.gaps.base)
        health.records_seen = true;  // the newest serials are settled at the next tick
    double now = monotonic_seconds();
    if (missed == health.known_missed) {
        health.missed_known_at = now;
        return;
    }
    // known_missed and missed_known_at stay as they are, so the next warning includes the misses
    // held back here and covers their whole span.
    if (now - health.missed_warned_at < HEALTH_PERIOD_SECONDS)
        return;
    char line[200];
    long span = static_cast<long>(now - health.missed_known_at + 0.5);
    std::snprintf(line, sizeof line,
                  "the kernel's multicast copy missed %llu audit events in the last %ld s: "
                  "writes in that time may not be reported",
                  static_cast<unsigned long long>(missed - health.known_missed),
                  span < 1 ? 1 : span);
    log_report(LOG_WARNING, line);
    health.known_missed = missed;
    health.missed_known_at = now;
    health.missed_warned_at = now;
}

void switch_back_on(audit_health& health)
{
    if (int result = set_auditing_enabled(health.auditing->status, true); result < 0)
        log_warning("AUDIT_SET", -result);
}

// An empty `comm` picks the message that names no process; `pid` is then not used.
void warn_switched_off(std::string_view comm, std::string_view pid)
{
    if (comm.empty()) {
        log_report(LOG_WARNING, "auditing was switched off; it is switched on again");
        return;
    }
    log_report(LOG_WARNING, {"auditing was switched off by ", log_name(comm), " (pid ", log_name(pid),
                             "); it is switched on again"});
}

void query(audit_health& health)
{
    if (health.auditing == nullptr)
        return;  // not set up: a test of the record path alone
    audit_status status{};
    if (int got = get_audit_status(health.auditing->status, status); got < 0) {
        log_warning("AUDIT_GET", -got);
        return;
    }
    take_lost_count(health, status.lost);
    if (health.auditing->mode == audit_mode::beside)
        take_missed_events(health);
    // With disabled_serial set, note_status_record has already acted and waits for the name;
    // acting here too would warn twice for one switch-off.
    if (status.enabled == 0 && health.disabled_serial == 0) {
        if (health.auditing->mode == audit_mode::receiver) {
            switch_back_on(health);
            warn_switched_off({}, {});
        } else if (!health.off_warned) {
            log_report(LOG_WARNING, "auditing was switched off: no write is reported until "
                                    "it is on again");
            health.off_warned = true;
        }
    } else if (status.enabled != 0) {
        // Auditing is on again, so a later switch-off gets a warning of its own.
        health.off_warned = false;
    }
}

}  // namespace

// Closes the timer, then takes a last count for a receiver whose given_back is set, so that losses
// still held back by the pause between warnings are reported.
void audit_health_finish(audit_health& health)
{
    health.timer.reset();
    if (health.auditing == nullptr || health.auditing->mode != audit_mode::receiver ||
        !health.auditing->given_back)
        return;
    audit_status status{};
    if (int got = get_audit_status(health.auditing->status, status); got < 0) {
        log_warning("AUDIT_GET", -got);
        return;
    }
    take_lost_count(health, status.lost, true);
}

int audit_health_init(audit_health& health, auditing_state& auditing, event_scheduler& scheduler)
{
    health.auditing = &auditing;
    audit_status status{};
    // What was lost before the start becomes the baseline and is not reported as new.
    if (get_audit_status(auditing.status, status) >= 0)
        health.known_lost = status.lost;
    health.known_at = monotonic_seconds();
    health.missed_known_at = health.known_at;
    // Without the timer only overruns and records still bring checks.
    health.timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    // The first pair is the interval and the second the first expiry: a tick comes one period from
    // now, then every period.
    itimerspec period{{HEALTH_PERIOD_SECONDS, 0}, {HEALTH_PERIOD_SECONDS, 0}};
    if (!health.timer.valid() || timerfd_settime(health.timer.get(), 0, &period, nullptr) < 0) {
        log_warning("audit status timer", errno);
        health.timer.reset();
        return 0;
    }
    // The source carries the address of `health`, which must therefore not move while the
    // scheduler can still call it.
    health.source = {check_audit_health, &health};
    return scheduler_add(scheduler, health.timer.get(), &health.source);
}

// Only notes the serial; gaps are worked out when a query settles them.
void note_multicast_record(audit_health& health, std::string_view text)
{
    note_serial(health.gaps, record_serial(text));
}

void note_overrun(audit_health& health)
{
    query(health);
}

void note_status_record(audit_health& health, int type, std::string_view text)
{
    if (type == AUDIT_CONFIG_CHANGE) {
        // The spaces on both sides make whole fields match; a record that sets audit_enabled=1 is
        // passed over.
        if (text.find(" op=set audit_enabled=0 ") == std::string_view::npos)
            return;
        if (health.auditing == nullptr)
            return;
        if (health.auditing->mode != audit_mode::receiver) {
            log_report(LOG_WARNING, "auditing was switched off: no write is reported until "
                                    "it is on again");
            // Keeps query from repeating this warning while auditing stays off.
            health.off_warned = true;
            return;
        }
        // At once: every call in between goes unrecorded.
        switch_back_on(health);
        // The warning waits for the other records of this event, which carry the same serial.
        health.disabled_serial = record_serial(text);
        // Without a serial no later record could be matched, so the warning goes out now, without
        // a name.
        if (health.disabled_serial == 0)
            warn_switched_off({}, {});
        return;
    }
    if (health.disabled_serial == 0 || record_serial(text) != health.disabled_serial)
        return;
    if (type == AUDIT_SYSCALL) {
        owned_string comm = field_value("comm=", text);
        std::string_view name = comm ? std::string_view(comm.get()) : std::string_view("unknown");
        warn_switched_off(name, plain_field("pid=", text));
        // Cleared so that the end record of the same event does not warn again.
        health.disabled_serial = 0;
    } else if (type == AUDIT_EOE) {
        // The event ended with no SYSCALL record to name the process; clearing the serial lets
        // query act on a switch-off again.
        warn_switched_off({}, {});
        health.disabled_serial = 0;
    }
}

void check_audit_health(void* argument)
{
    audit_health& health = *static_cast<audit_health*>(argument);
    std::uint64_t expirations = 0;
    // Reading takes the expiry, so the descriptor stops being readable; with none to read, no idle
    // period is counted.
    if (read(health.timer.get(), &expirations, sizeof expirations) < 0)
        return;
    // idle_periods grows only on ticks without records: if HEALTH_IDLE_PERIODS were 3, two such
    // ticks would return here and the third would query.
    if (!health.records_seen && ++health.idle_periods < HEALTH_IDLE_PERIODS)
        return;
    // Cleared before the query, because take_missed_events may set it again for the next tick.
    health.records_seen = false;
    health.idle_periods = 0;
    query(health);
}
