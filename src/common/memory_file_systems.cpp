#include "common/memory_file_systems.h"

#include <fcntl.h>

#include "common/mount_table.h"

namespace {

// The memory file systems and the kernel's pseudo file systems, by the names
// the kernel registers them under.
constexpr const char* MEMORY_OR_PSEUDO[] = {
    // In memory: every file is gone at a reboot.
    "tmpfs", "ramfs", "rootfs", "hugetlbfs", "mqueue",
    // The kernel's state as files.
    "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "cpuset", "debugfs", "tracefs",
    "securityfs", "configfs", "bpf", "efivarfs", "pstore", "binfmt_misc", "autofs", "fusectl",
    "nsfs", "rpc_pipefs", "nfsd", "selinuxfs", "smackfs", "binder", "functionfs", "resctrl",
    "xenfs",
};

// The type of the first mount of a device, as scan_mount_table() hands it.
struct type_search {
    dev_t device;
    const char* memory_type = nullptr;
};

bool type_of_device(const mount_line& line, void* context)
{
    auto& search = *static_cast<type_search*>(context);
    if (line.device != search.device)
        return false;
    search.memory_type = memory_or_pseudo_type(line.type);
    return true;
}

}  // namespace

const char* memory_or_pseudo_type(std::string_view type)
{
    for (const char* name : MEMORY_OR_PSEUDO)
        if (type == name)
            return name;
    return nullptr;
}

const char* memory_file_system_of(memory_file_systems& systems, dev_t device)
{
    if (!systems.table.valid())
        systems.table.reset(open(systems.table_path, O_RDONLY | O_CLOEXEC));
    if (!systems.table.valid())
        return nullptr;
    bool looked = false;  // at the table's changes, once
    for (const device_file_system& known : systems.known) {
        if (!known.used || known.device != device)
            continue;
        // A file system that keeps its files is the common case, and costs
        // no system call: should its device pass to a memory file system
        // after an unmount, that one's writes are reported until the next
        // look, which errs on the side of reporting. A memory one is taken
        // only while the mounts are as they were.
        if (known.memory_type == nullptr)
            return nullptr;
        looked = true;
        if (!mount_table_changed(systems.table.get()))
            return known.memory_type;
        break;
    }
    if (looked || mount_table_changed(systems.table.get()))
        for (device_file_system& known : systems.known)
            known = {};
    // A device the table does not have is remembered as such too, until the
    // mounts change: a container's own mount costs one reading, not one a
    // record.
    type_search search{device};
    if (scan_mount_table(systems.table.get(), type_of_device, &search) == mount_scan::unreadable)
        return nullptr;
    systems.known[systems.next] = {true, device, search.memory_type};
    systems.next = (systems.next + 1) % MEMORY_FILE_SYSTEMS_MAX;
    return search.memory_type;
}

void memory_file_systems_finish(memory_file_systems& systems)
{
    for (device_file_system& known : systems.known)
        known = {};
    systems.next = 0;
    systems.table.reset();
}
