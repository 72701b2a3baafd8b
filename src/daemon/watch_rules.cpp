#include "daemon/watch_rules.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audit/audit_requests.h"
#include "audit/record_fields.h"
#include "common/log.h"

namespace {

constexpr long long CHECK_PERIOD_NS = 1000000000LL;  // a check a second

void retry_removed_rules(void* keeper);

// Arms the check for a second from now, or stops it; the timer (of the
// scheduler's clock) is made on first use.
void set_retry_timer(rule_keeper& keeper, bool running)
{
    const monotonic_clock& clock = *keeper.scheduler->clock;
    if (!keeper.retry_timer.valid()) {
        if (!running)
            return;
        keeper.retry_timer.reset(clock.timer_new(clock.context));
        // The source points at the keeper, which therefore has to stay at its address while the
        // timer is registered.
        keeper.retry_source = {retry_removed_rules, &keeper};
        // Both failures arrive as negative error numbers, the first in place of a descriptor;
        // negated, -ENOMEM is logged as ENOMEM.
        int error = keeper.retry_timer.valid()
                        ? -scheduler_add(*keeper.scheduler, keeper.retry_timer.get(),
                                         &keeper.retry_source)
                        : -keeper.retry_timer.get();
        if (error != 0) {
            log_warning("watch rule check", error);
            // Without this reset the next call would find a valid timer and arm one that the
            // scheduler does not watch.
            keeper.retry_timer.reset();
            return;
        }
    }
    if (running)
        clock.timer_arm(clock.context, keeper.retry_timer.get(), clock_now_ns(clock) + CHECK_PERIOD_NS);
    else
        clock.timer_disarm(clock.context, keeper.retry_timer.get());
}

// The check's handler: installs the rules of the directories that exist
// again, and stops the timer once none is missing.
void retry_removed_rules(void* argument)
{
    rule_keeper& keeper = *static_cast<rule_keeper*>(argument);
    std::uint64_t expirations;
    // EAGAIN means that no expiry was waiting, so the directories are not looked at.
    if (read(keeper.retry_timer.get(), &expirations, sizeof expirations) < 0 && errno == EAGAIN)
        return;
    bool still_missing = false;
    for (int i = 0; i < keeper.count; ++i) {
        watched_directory& watched = keeper.directories[i];
        if (!watched.rule_removed)
            continue;
        struct stat status;
        // Stands when the path is absent or is no longer a directory, so both count as still
        // missing, like a refused rule.
        int added = -ENOENT;
        if (stat(watched.path.get(), &status) == 0 && S_ISDIR(status.st_mode))
            added = add_watch_rules(*keeper.channel, watched.path.get(), keeper.rules,
                                    keeper.rule_count);
        if (added >= 0) {
            watched.rule_removed = false;
            log_report(LOG_NOTICE,
                       {"watch rule for '", log_name(watched.path.get()), "' installed again"});
        } else {
            still_missing = true;
        }
    }
    // Each check arms the next one, a second after it has finished rather than after it began.
    set_retry_timer(keeper, still_missing);
}

}  // namespace

step_failure install_watch_rules(rule_keeper& keeper, audit_channel& channel,
                                 event_scheduler& scheduler, char* const* operands, int count,
                                 const syscall_abi& native)
{
    keeper.channel = &channel;
    keeper.scheduler = &scheduler;
    keeper.rule_count = kernel_watch_rules(keeper.rules, native);
    keeper.directories = new (std::nothrow) watched_directory[static_cast<std::size_t>(count)];
    if (keeper.directories == nullptr)
        return {"watched directories", ENOMEM};
    keeper.count = count;
    for (int i = 0; i < count; ++i) {
        owned_string resolved(realpath(operands[i], nullptr));
        if (!resolved)
            return {"realpath", errno};
        log_debug({"watching ", log_name(resolved.get()), "\n"});
        int added = add_watch_rules(channel, resolved.get(), keeper.rules, keeper.rule_count);
        if (added < 0)
            return {"AUDIT_ADD_RULE", -added};
        // A rule without the key, left by a release before it, matches first
        // and keeps the key off the records: it goes once the keyed rule is
        // in, so nothing below the directory goes unaudited meanwhile.
        int deleted = delete_unkeyed_watch_rules(channel, resolved.get(), keeper.rules,
                                                 keeper.rule_count);
        if (deleted < 0 && deleted != -ENOENT)
            log_warning("AUDIT_DEL_RULE", -deleted);
        keeper.directories[i].path = std::move(resolved);
    }
    return {};
}

void keep_rules_through(rule_keeper& keeper, audit_channel& channel)
{
    keeper.channel = &channel;
}

void note_config_change(rule_keeper& keeper, std::string_view text)
{
    // The kernel's own removal names the directory; a removal by an
    // administrator's tool does not, and is left alone.
    if (plain_field("op=", text) != "remove_rule")
        return;
    owned_string dir = field_value("dir=", text);
    if (!dir)
        return;
    for (int i = 0; i < keeper.count; ++i) {
        watched_directory& watched = keeper.directories[i];
        // The comparison is exact, which works because the stored path is the resolved one. An
        // entry already marked is skipped, so further records for the same directory repeat no
        // warning. The loop goes on after a match, since a directory given twice has two entries.
        if (watched.rule_removed || !watched.path || std::strcmp(watched.path.get(), dir.get()) != 0)
            continue;
        watched.rule_removed = true;
        log_report(LOG_WARNING,
                   {"watch rule for '", log_name(watched.path.get()),
                    "' removed by the kernel (directory deleted); it will be "
                    "installed again when the directory exists"});
        // A removal while a check is pending moves that check to a second from now.
        set_retry_timer(keeper, true);
    }
}

void release_watch_rules(rule_keeper& keeper)
{
    delete[] keeper.directories;
    keeper.directories = nullptr;
    keeper.count = 0;
    keeper.retry_timer.reset();
}

void delete_own_rules(rule_keeper& keeper)
{
    for (int i = 0; i < keeper.count; ++i) {
        int deleted = delete_watch_rules(*keeper.channel, keeper.directories[i].path.get(),
                                         keeper.rules, keeper.rule_count);
        // ENOENT is no failure here: the rule is already gone, as after the directory's deletion.
        if (deleted < 0 && deleted != -ENOENT)
            log_warning("AUDIT_DEL_RULE", -deleted);
    }
}
