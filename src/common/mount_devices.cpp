#include "common/mount_devices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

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

// Whether the mount table changed since the last look: the kernel marks a
// change of the namespace's mounts as POLLPRI (and POLLERR), once per reader.
bool table_changed(mount_devices& devices)
{
    pollfd wait{devices.table.get(), POLLPRI, 0};
    return poll(&wait, 1, 0) == 1 && (wait.revents & (POLLPRI | POLLERR)) != 0;
}

// Reads the table from its start for the line of `id`: "ID PARENT
// MAJOR:MINOR ...", one line per mount. Only the first three fields are read,
// byte by byte, so a line of any length costs no room.
bool read_device(int table, int id, dev_t& device)
{
    if (lseek(table, 0, SEEK_SET) != 0)
        return false;
    char buffer[4096];
    // The line's fields so far: ID, PARENT, MAJOR and MINOR as numbers.
    unsigned long long numbers[4] = {};
    int field = 0;       // the one being read; 4: the rest of the line is skipped
    bool digits = false;  // whether the field being read has any
    for (;;) {
        ssize_t got = read(table, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '\n') {
                field = 0;
                digits = false;
                numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
                continue;
            }
            if (field == 4)
                continue;
            char separator = field == 2 ? ':' : ' ';
            if (c == separator && digits) {
                ++field;
                digits = false;
                if (field == 4 && numbers[0] == static_cast<unsigned long long>(id)) {
                    device = makedev(numbers[2], numbers[3]);
                    return true;
                }
                continue;
            }
            if (c < '0' || c > '9' || numbers[field] > 0xffffffffULL) {
                field = 4;  // not a line of the expected form
                continue;
            }
            numbers[field] = numbers[field] * 10 + static_cast<unsigned>(c - '0');
            digits = true;
        }
    }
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
    if (table_changed(devices))
        for (mount_device& known : devices.known)
            known = {};
    for (const mount_device& known : devices.known)
        if (known.mount_id == id) {
            device = known.device;
            return true;
        }
    if (!read_device(devices.table.get(), id, device))
        return false;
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
