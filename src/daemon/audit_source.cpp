/*
 * Moves kernel audit records from the channel's socket to the parts that act on them. Setup stores
 * pointers to those parts and registers a handler; each wake-up then takes one batch and sorts its
 * records by type. The final drain runs the same batch loop without waiting and feeds the write
 * analysis alone. Both paths share one batch buffer and the stored errno value, which decides
 * whether the drain reads at all.
 */
#include "daemon/audit_source.h"

#include <linux/audit.h>

#include <cerrno>

#include "analysis/correlation.h"
#include "common/log.h"
#include "daemon/termination.h"

int audit_source_init(audit_source& records, audit_channel& channel,
                      const audit_source_partners& partners, event_scheduler& scheduler)
{
    records.health = &partners.health;
    records.channel = &channel;
    records.analysis = &partners.analysis;
    records.rules = &partners.rules;
    records.stop = &partners.stop;
    records.failure = 0;
    // The source holds the address of `records`, so the structure must stay where it is while
    // registered.
    records.source = {read_audit_records, &records};
    batch_prepare(records.batch);
    return scheduler_add(scheduler, channel.fd.get(), &records.source);
}

int audit_source_finish(audit_source& records)
{
    int handed = 0;
    // A null channel means setup never ran or this function already did, so a second call returns
    // 0.
    bool reading = records.channel != nullptr && records.failure == 0;
    // The bound is checked between batches, so the last batch may carry `taken` past it.
    for (int taken = 0; reading && taken < AUDIT_DRAIN_MAX; taken += records.batch.count) {
        audit_get_replies(*records.channel, records.batch, batch_wait::none);
        for (int i = 0; i < records.batch.count; ++i) {
            audit_record record;
            int result = batch_record(records.batch, i, record);
            if (result == -ENOBUFS) {
                log_warning("audit_get_reply", ENOBUFS);
                continue;
            }
            if (result < 0) {
                if (result != -EAGAIN)  // EAGAIN: the socket is empty
                    log_warning("audit_get_reply", -result);
                reading = false;
                break;
            }
            if (result == 1 && record.type != AUDIT_CONFIG_CHANGE) {
                handle_audit_record(*records.analysis, record.type, record.text);
                ++handed;
            }
        }
    }
    // The loop's handler dereferences these pointers unchecked, so it must not run from here on.
    records.channel = nullptr;
    records.analysis = nullptr;
    records.rules = nullptr;
    records.health = nullptr;
    records.stop = nullptr;
    return handed;
}

void read_audit_records(void* argument)
{
    audit_source& records = *static_cast<audit_source*>(argument);
    audit_get_replies(*records.channel, records.batch);
    for (int i = 0; i < records.batch.count; ++i) {
        audit_record record;
        int result = batch_record(records.batch, i, record);
        if (result == -ENOBUFS) {
            log_warning("audit_get_reply", ENOBUFS);  // records were lost; the stream goes on
            note_overrun(*records.health);
            continue;
        }
        if (result < 0) {
            // Only the first failure is logged and asks for the stop: a result of -5 is kept as 5,
            // and later ones pass silently.
            if (records.failure == 0) {
                log_failure("audit_get_reply", -result);
                records.failure = -result;
                request_termination(*records.stop);
            }
            continue;
        }
        if (result == 0)
            continue;
        // Done before the split by type, since a CONFIG_CHANGE left out would look like a gap in
        // the serials.
        if (records.channel->multicast)
            note_multicast_record(*records.health, record.text);
        if (record.type == AUDIT_CONFIG_CHANGE) {
            note_config_change(*records.rules, record.text);
            note_status_record(*records.health, record.type, record.text);
        } else {
            note_records(*records.health);
            if (record.type == AUDIT_SYSCALL || record.type == AUDIT_EOE)
                note_status_record(*records.health, record.type, record.text);
            handle_audit_record(*records.analysis, record.type, record.text);
        }
    }
}
