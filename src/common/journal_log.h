// Reports with fields into systemd's journal by its native protocol: one
// datagram to /run/systemd/journal/socket per entry, each field
// "NAME=VALUE\n", or for a value that holds a newline "NAME\n", the value's
// length as 64-bit little endian, the value and "\n".
//
// Written here rather than through libsystemd's sd_journal_sendv, which only
// the daemon layer links (for sd_notify): the protocol is a few lines, the
// common layer stays free of libraries, and an entry is built in a fixed
// buffer without allocating, as the system-log sender builds its line, so a
// burst of complaints costs one send each. Entries are bounded (a line of the
// log and a few escaped names), so the file-descriptor passing that
// sd_journal_sendv uses for huge entries is not needed.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/log_line.h"

// An entry under construction. A field that does not fit marks it cut, and
// a cut entry is never sent.
struct journal_entry {
    static constexpr std::size_t capacity = 2 * log_line::capacity + 4096;
    char data[capacity];
    std::size_t used = 0;
    bool cut = false;
};

void entry_clear(journal_entry& entry);

// Appends NAME=VALUE\n, or the binary form when the value holds a newline.
void entry_add(journal_entry& entry, std::string_view name, std::string_view value);

// Sends the entry to the journal. False, having sent nothing, when it is cut,
// when the journal's socket cannot be connected (then connecting is tried
// again a second later at the earliest, so that a device without the journal
// pays no more than one attempt a second), or when the send fails.
bool send_journal_entry(const journal_entry& entry);

// Whether the journal's socket is connected, connecting it when it is not
// (tried again a second after a failed attempt at the earliest, as for a
// send): a caller asks before building an entry, so that a device without the
// journal does not build one per report for nothing.
bool journal_connected();

// Closes the journal socket; the next send connects again.
void close_journal();
