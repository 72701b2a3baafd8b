#include "common/mount_table.h"

#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The line being read.
struct line_reader {
    int field = 0;               // the one being read, from 0
    unsigned length = 0;         // bytes of it so far
    unsigned long long numbers[4] = {};  // ID, PARENT, MAJOR, MINOR
    int number = 0;              // the one being read while field <= 2
    bool digits = false;         // whether that number has any
    bool of_kernel_form = true;  // the numbers so far are as the kernel writes them
    bool dash = false;           // the field so far is "-"
    bool type_next = false;      // the separator was read: this field is the type
    bool handed = false;         // handed over already, or not to be
    char type[MOUNT_TYPE_ROOM];
};

// Reads one byte of a number field; false when the line is not of the form.
bool read_number_byte(line_reader& line, char c)
{
    if (c == ':' && line.number == 2 && line.digits) {
        line.number = 3;
        line.digits = false;
        return true;
    }
    unsigned long long& value = line.numbers[line.number];
    if (c < '0' || c > '9')
        return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    line.digits = true;
    return value <= 0xffffffffULL;  // no id or device number is this wide
}

mount_line line_of(const line_reader& line)
{
    mount_line read;
    read.id = line.numbers[0];
    read.device = makedev(line.numbers[2], line.numbers[3]);
    if (line.type_next && line.length <= MOUNT_TYPE_ROOM)
        read.type = {line.type, line.length};
    return read;
}

}  // namespace

mount_scan scan_mount_table(int table, bool (*wanted)(const mount_line& line, void* context),
                            void* context)
{
    if (lseek(table, 0, SEEK_SET) != 0)
        return mount_scan::unreadable;
    char buffer[4096];
    line_reader line;
    for (;;) {
        ssize_t got = read(table, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return mount_scan::unreadable;
        if (got == 0)
            return mount_scan::absent;
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '\n') {
                // A line without a type is handed over whole, its numbers read.
                if (!line.handed && line.of_kernel_form && line.field > 2 &&
                    wanted(line_of(line), context))
                    return mount_scan::found;
                line = line_reader{};
                continue;
            }
            if (line.handed || !line.of_kernel_form)
                continue;
            if (c == ' ') {
                if (line.field <= 2 && !(line.digits && line.number == line.field + (line.field == 2))) {
                    line.of_kernel_form = false;
                    continue;
                }
                if (line.type_next) {
                    line.handed = true;
                    if (wanted(line_of(line), context))
                        return mount_scan::found;
                    continue;
                }
                if (line.field >= 6 && line.dash)
                    line.type_next = true;
                ++line.field;
                if (line.field <= 2) {
                    line.number = line.field;
                    line.digits = false;
                }
                line.length = 0;
                line.dash = false;
                continue;
            }
            if (line.field <= 2) {
                line.of_kernel_form = read_number_byte(line, c);
                continue;
            }
            if (line.type_next && line.length < MOUNT_TYPE_ROOM)
                line.type[line.length] = c;
            line.dash = line.length == 0 && c == '-';
            ++line.length;
        }
    }
}

bool mount_table_changed(int table)
{
    pollfd wait{table, POLLPRI, 0};
    return poll(&wait, 1, 0) == 1 && (wait.revents & (POLLPRI | POLLERR)) != 0;
}
