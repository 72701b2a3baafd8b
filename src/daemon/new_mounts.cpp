#include "daemon/new_mounts.h"

#include <fcntl.h>

#include <cerrno>

#include "audit/audit_requests.h"
#include "common/log.h"

namespace {

void add_mounts(rule_keeper& keeper, bool changed)
{
    for (int i = 0; i < keeper.count; ++i) {
        const watched_directory& watched = keeper.directories[i];
        if (watched.rule_removed || !watched.path)
            continue;
        if (changed)
            log_debug({"mounts changed: watching the mounts below ", log_name(watched.path.get()),
                       "\n"});
        int added = add_new_mounts(*keeper.channel, watched.path.get());
        if (added < 0 && added != -ENOENT)
            log_warning("AUDIT_MAKE_EQUIV", -added);
    }
}

void mounts_changed(void* keeper)
{
    // The wait that found the table changed took the change with it: the
    // table is waited on for the next one.
    add_new_mounts_below_watched(*static_cast<rule_keeper*>(keeper));
}

}  // namespace

void open_mount_table(rule_keeper& keeper)
{
    int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    keeper.mount_table_error = table < 0 ? errno : 0;
    keeper.mount_table.reset(table);
}

int watch_new_mounts(rule_keeper& keeper)
{
    // The rules outlive the daemon, and a rule the kernel held already when
    // it was installed took in none of the mounts made since it was added.
    add_mounts(keeper, false);
    int error = 0;
    if (!keeper.mount_table.valid())
        error = keeper.mount_table_error != 0 ? -keeper.mount_table_error : -EBADF;
    if (error == 0) {
        keeper.mount_source = {mounts_changed, &keeper};
        keeper.mount_source.priority = true;
        error = scheduler_add(*keeper.scheduler, keeper.mount_table.get(), &keeper.mount_source);
    }
    if (error != 0) {
        log_warning("mount table", -error);
        keeper.mount_table.reset();
    }
    return error;
}

void add_new_mounts_below_watched(rule_keeper& keeper)
{
    add_mounts(keeper, true);
}

void stop_watching_new_mounts(rule_keeper& keeper)
{
    keeper.mount_table.reset();
}
