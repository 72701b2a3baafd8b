// Whether an entry with the complaints' MESSAGE_ID is the daemon's. Anyone
// may write an entry with any MESSAGE_ID and any QUILLWARD_ field (logger
// --journald), but the fields that begin with '_' are journald's own: it
// sets them from the sender's credentials and its cgroup, and drops those a
// client sends. The daemon writes as root (or as a user the report is told
// of), through the journal's native protocol, under its unit or, run by
// hand, as the process named after its executable. journald reads the unit
// and the process name from /proc when it takes the entry: of a writer that
// has ended by then (the daemon's last complaints at its stop) it records
// neither, only the ids the socket gave; such an entry of root is taken for
// the daemon's (root may write anything anyway; another user never passes).
//
// The journals collected from many devices hold the same fields as each
// device's journald wrote them (systemd-journal-upload sends them, and
// systemd-journal-remote writes them as they came): the report trusts the
// devices, and the files it is given, as much as it trusts this machine's
// journal.
#pragma once

#include <sys/types.h>

#include <string_view>

// journald's fields of one entry, as the reader found them; a field the
// entry does not hold has a null data().
struct entry_origin {
    std::string_view uid;         // _UID
    std::string_view unit;        // _SYSTEMD_UNIT
    std::string_view process;     // _COMM
    std::string_view transport;   // _TRANSPORT
    std::string_view machine_id;  // _MACHINE_ID: the device
    std::string_view host;        // _HOSTNAME: its name
};

// The longest of these fields that journald writes: a host name of
// HOST_NAME_MAX bytes; a unit name is at most 255 bytes, a process name 15.
constexpr std::size_t ORIGIN_FIELD_MAX = 255;
constexpr std::size_t HOST_NAME_BYTES_MAX = 64;
constexpr std::size_t MACHINE_ID_LENGTH = 32;

// The users the daemon runs as beside root (--daemon-user): the package's
// unit runs it as root; one with User= and the audit capabilities runs it as
// that user.
constexpr int DAEMON_USERS_MAX = 8;
struct daemon_users {
    uid_t uids[DAEMON_USERS_MAX] = {};
    int count = 0;
};

// The package's unit, and the process name of its executable.
constexpr std::string_view DAEMON_UNIT = "quillward.service";
constexpr std::string_view DAEMON_PROCESS = "quillward";

enum class origin_verdict {
    daemon,           // counted
    not_journald,     // without a field journald gives every entry (_UID,
                      // _TRANSPORT, _MACHINE_ID) or with a value it never
                      // writes: not an entry journald wrote
    other_transport,  // not through the native protocol, the daemon's only way
    other_user,       // by a user who is neither root nor one of `users`
    other_program,    // by such a user, but under another unit or as another
                      // process
};

// The one judgement of an entry's origin; the reasons are tried in the order
// above, so that an entry has one.
origin_verdict origin_of(const entry_origin& origin, const daemon_users& users);

// Whether `text` is a machine id as journald writes it: 32 lower-case hex
// digits.
bool is_machine_id(std::string_view text);
