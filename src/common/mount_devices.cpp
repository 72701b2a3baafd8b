#include "common/mount_devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/mount_table.h"

namespace {

// The mount id of the file, by name_to_handle_at, else by statx.
bool mount_id_of(mount_devices& devices, int directory, const char* path, bool follow, int& id)
{
    bool empty = path[0] == '\0';
    if (devices.handles) {
        alignas(file_handle) unsigned char room[sizeof(file_handle) + MAX_HANDLE_SZ];
        auto* handle = reinterpret_cast<file_handle*>(room);
        handle->handle_bytes = MAX_HANDLE_SZ;
        int flags = (empty ? AT_EMPTY_PATH : 0) | (follow ? AT_SYMLINK_FOLLOW : 0);
        // The kernel writes the mount id before it tells that the handle did
        // not fit, so EOVERFLOW still gives it.
        if (name_to_handle_at(directory, path, handle, &id, flags) == 0 || errno == EOVERFLOW)
            return true;
        // Refused for good (no such call, or a system-call filter): statx
        // from now on; refused by this file system: statx for this file.
        if (errno == ENOSYS || errno == EPERM)
            devices.handles = false;
        else if (errno != EOPNOTSUPP)
            return false;  // gone, or not reachable: statx would say the same
    }
    struct statx status {};
    int flags = (empty ? AT_EMPTY_PATH : 0) | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(directory, path, flags, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0)
        return false;
    id = static_cast<int>(status.stx_mnt_id);
    return true;
}

bool table_ready(mount_devices& devices)
{
    if (!devices.table.valid())
        devices.table.reset(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    return devices.table.valid();
}

// The device of a mount id, as scan_mount_table() hands it.
struct device_search {
    int id;
    dev_t device = 0;
};

bool device_of_mount(const mount_line& line, void* context)
{
    auto& search = *static_cast<device_search*>(context);
    if (line.id != static_cast<unsigned long long>(search.id))
        return false;
    search.device = line.device;
    return true;
}

}  // namespace

bool superblock_device(mount_devices& devices, int directory, const char* path, bool follow,
                       dev_t& device)
{
    int id = -1;
    if (!mount_id_of(devices, directory, path, follow, id) || id < 0 || !table_ready(devices))
        return false;
    // Looked at after the mount id was had: a mount made since the last look
    // under a reused id empties the remembered ones first.
    if (mount_table_changed(devices.table.get()))
        for (mount_device& known : devices.known)
            known = {};
    for (const mount_device& known : devices.known)
        if (known.mount_id == id) {
            device = known.device;
            return true;
        }
    device_search search{id};
    if (scan_mount_table(devices.table.get(), device_of_mount, &search) != mount_scan::found)
        return false;
    device = search.device;
    devices.known[devices.next] = {id, device};
    devices.next = (devices.next + 1) % MOUNT_DEVICES_MAX;
    return true;
}

void mount_devices_finish(mount_devices& devices)
{
    for (mount_device& known : devices.known)
        known = {};
    devices.next = 0;
    devices.table.reset();
    devices.handles = true;
}
