/*
 * Judges from the fields journald itself sets whether an entry came from the daemon, checking the
 * form of the fields before their meaning and letting the first check that fails decide the
 * verdict.
 */
#include "report/report_origin.h"

#include <cstdint>

namespace {

// A user id as journald writes it: decimal, no sign, no leading zero.
bool read_uid(std::string_view text, uid_t& uid)
{
    // Ten digits is the length of 4294967295, so the sum fits 64 bits and the range check after
    // the loop sees its true value.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0'))
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX)
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

}  // namespace

bool is_machine_id(std::string_view text)
{
    if (text.size() != MACHINE_ID_LENGTH)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

origin_verdict origin_of(const entry_origin& origin, const daemon_users& users)
{
    uid_t uid = 0;
    if (!read_uid(origin.uid, uid) || origin.transport.data() == nullptr ||
        !is_machine_id(origin.machine_id) || origin.host.size() > HOST_NAME_BYTES_MAX)
        return origin_verdict::not_journald;
    if (origin.transport != "journal")
        return origin_verdict::other_transport;
    bool daemon_user = uid == 0;
    for (int i = 0; i < users.count && !daemon_user; ++i)
        daemon_user = users.uids[i] == uid;
    if (!daemon_user)
        return origin_verdict::other_user;
    // A null data() means the field is absent, not empty: an entry with another unit but no
    // process is still other_program.
    bool process_ended = origin.unit.data() == nullptr && origin.process.data() == nullptr;
    if (origin.unit != DAEMON_UNIT && origin.process != DAEMON_PROCESS && !process_ended)
        return origin_verdict::other_program;
    return origin_verdict::daemon;
}
