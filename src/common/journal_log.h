// Reports with fields into systemd's journal, through libsystemd's
// sd_journal_sendv (journal_log.cpp; a build without libsystemd has no
// journal, journal_absent.cpp): one datagram to /run/systemd/journal/socket per entry in
// the journal's native protocol, each field "NAME=VALUE\n", or for a value
// that holds a newline "NAME\n", the value's length as 64-bit little endian,
// the value and "\n". The fields are handed over as they lie in the log's
// buffer (log.h); libsystemd copies nothing and allocates nothing for an
// entry that fits in one datagram.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <ctime>
#include <string_view>

#include "common/log_line.h"

// The largest entry sent: its fields as the protocol lays them out, the
// longest line and a few escaped names.
inline constexpr std::size_t journal_entry_capacity = 2 * log_line::capacity + 4096;

// The most fields of one entry.
inline constexpr int journal_most_fields = 32;

// Whether the journal is looked for: the log holds one (log.h), a test its own.
struct journal_sender {
    time_t absent_at = -1;  // the second it was last found missing or refused an entry
};

// The bytes a field NAME=VALUE (`field`) takes in an entry, laid out by the
// protocol: one more than its size, or nine more when it holds a newline
// (a name never does).
inline std::size_t journal_field_size(std::string_view field)
{
    bool binary = field.find('\n') != std::string_view::npos;
    return field.size() + 1 + (binary ? 8 : 0);
}

// Whether the journal's socket is there. libsystemd drops an entry silently
// when the socket is missing, so the caller asks before each entry, and
// builds none for a journal that is not there. After it was found missing,
// or refused an entry, it is looked for again a second later at the
// earliest, so that a device without the journal pays no more than one look
// a second. Never there in a build without libsystemd.
bool journal_present(journal_sender& sender);

// Sends the entry of `count` fields, each NAME=VALUE (NAME upper case letters,
// digits and '_'; at least two bytes), which take `size` bytes (the sum of
// their journal_field_size, which the caller knows best). False, having sent
// nothing, when `size` is over journal_entry_capacity or the fields are more
// than journal_most_fields, or when the journal refuses the entry (then it
// counts as missing, see journal_present).
bool send_journal_entry(journal_sender& sender, const iovec* fields, int count, std::size_t size);
