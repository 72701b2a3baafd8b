#include "common/memory_file_systems.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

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

// Longer than any name of the table: a type this long is none of them.
constexpr unsigned TYPE_ROOM = 16;

// Whether the mount table changed since the last look: the kernel marks a
// change of the namespace's mounts as POLLPRI (and POLLERR), once per reader.
bool table_changed(memory_file_systems& systems)
{
    pollfd wait{systems.table.get(), POLLPRI, 0};
    return poll(&wait, 1, 0) == 1 && (wait.revents & (POLLPRI | POLLERR)) != 0;
}

// One line of the table as it is read: "ID PARENT MAJOR:MINOR ROOT POINT
// OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS". Spaces inside the
// paths are written as \040, so the fields are what lies between spaces,
// and the separator is the first field that is "-" alone after the sixth.
struct line_reader {
    int field = 0;            // the one being read, from 0
    unsigned length = 0;      // bytes of it so far
    unsigned long long major = 0, minor = 0;
    bool after_colon = false;
    bool device_readable = true;  // the third field is MAJOR:MINOR so far
    bool separator_seen = false;
    bool dash = false;        // the field so far is "-"
    char type[TYPE_ROOM];
    bool done = false;        // the type was read, or the line is not of this form
};

enum class table_read { found, absent, unreadable };

// Reads the table from its start for the type of the first mount of
// `device`.
table_read read_type(int table, dev_t device, const char*& memory_type)
{
    if (lseek(table, 0, SEEK_SET) != 0)
        return table_read::unreadable;
    char buffer[4096];
    line_reader line;
    for (;;) {
        ssize_t got = read(table, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return table_read::unreadable;
        if (got == 0)
            return table_read::absent;
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '\n') {
                line = line_reader{};
                continue;
            }
            if (line.done)
                continue;
            if (c == ' ') {
                if (line.field == 2 && !(line.device_readable && line.after_colon &&
                                         line.length > 0 && makedev(line.major, line.minor) == device))
                    line.done = true;  // another device's mount
                if (line.separator_seen) {
                    memory_type = line.length < TYPE_ROOM
                                      ? memory_or_pseudo_type({line.type, line.length})
                                      : nullptr;
                    return table_read::found;
                }
                if (line.field >= 6 && line.dash)
                    line.separator_seen = true;
                ++line.field;
                line.length = 0;
                line.dash = false;
                continue;
            }
            if (line.field == 2) {
                if (c == ':' && !line.after_colon && line.length > 0) {
                    line.after_colon = true;
                    line.length = 0;
                    continue;
                }
                unsigned long long& number = line.after_colon ? line.minor : line.major;
                if (c < '0' || c > '9' || !line.device_readable)
                    line.device_readable = false;
                else if ((number = number * 10 + static_cast<unsigned>(c - '0')) > 0xffffffffULL)
                    line.device_readable = false;  // no device number is this wide
            } else if (line.separator_seen && line.length < TYPE_ROOM) {
                line.type[line.length] = c;
            }
            line.dash = line.length == 0 && c == '-';
            ++line.length;
        }
    }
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
        if (!table_changed(systems))
            return known.memory_type;
        break;
    }
    if (looked || table_changed(systems))
        for (device_file_system& known : systems.known)
            known = {};
    const char* memory_type = nullptr;
    // A device the table does not have is remembered as such too, until the
    // mounts change: a container's own mount costs one reading, not one a
    // record.
    if (read_type(systems.table.get(), device, memory_type) == table_read::unreadable)
        return nullptr;
    systems.known[systems.next] = {true, device, memory_type};
    systems.next = (systems.next + 1) % MEMORY_FILE_SYSTEMS_MAX;
    return memory_type;
}

void memory_file_systems_finish(memory_file_systems& systems)
{
    for (device_file_system& known : systems.known)
        known = {};
    systems.next = 0;
    systems.table.reset();
}
