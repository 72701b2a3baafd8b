#include "analysis/record_reader.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <sys/syscall.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "analysis/classify.h"
#include "analysis/field_value.h"
#include "audit/netlink_channel.h"
#include "audit/syscall_mask.h"
#include "daemon/log.h"
#include "daemon/watch_rules.h"

correlation_state correlation;

namespace {

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

template <typename Number>
bool parse_number(std::string_view text, int base, Number& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// An open with O_TMPFILE makes an unnamed file, the safest way to write one;
// its path record names only the directory. The flags are the second argument
// of open and the third of openat, in hex.
bool opens_unnamed_file(long number, std::string_view syscall_record)
{
    std::string_view flags_field;
#ifdef __NR_open
    if (number == __NR_open)
        flags_field = plain_field("a1=", syscall_record);
#endif
    if (number == __NR_openat)
        flags_field = plain_field("a2=", syscall_record);
    unsigned long long flags;
    if (!parse_number(flags_field, 16, flags))
        return false;
    return (flags & O_TMPFILE) == O_TMPFILE;
}

// Only the calls of the watch rule write. The kernel also sends the records of
// other calls when something else made them auditable, such as the removal of
// a directory that deleted a watch rule, or the daemon's own rule requests.
bool is_watched_call(long number)
{
    if (number < 0)
        return true;  // no number given: nothing says it is another call
    for (int watched : watched_syscalls())
        if (watched == number)
            return true;
    return false;
}

// The serial number of the event a record belongs to, from the stamp that
// starts every record: "audit(1797960146.594:3141): ". 0 when there is none.
unsigned long long event_serial(std::string_view text)
{
    if (text.substr(0, 6) != "audit(")
        return 0;
    std::size_t colon = text.find(':');
    std::size_t close = text.find(')');
    unsigned long long serial;
    if (colon == std::string_view::npos || close == std::string_view::npos || close < colon ||
        !parse_number(text.substr(colon + 1, close - colon - 1), 10, serial))
        return 0;
    return serial;
}

// A free slot, searched from the one after the latest call, so that in the
// usual case of one call at a time the search ends at once; when every slot
// is held, the slot of the call that began first.
int slot_for_new_call()
{
    int oldest = correlation.latest;
    for (int ahead = 1; ahead <= CALLS_IN_FLIGHT; ++ahead) {
        int slot = (correlation.latest + ahead) % CALLS_IN_FLIGHT;
        if (correlation.calls[slot].arrival == 0)
            return slot;
        if (correlation.calls[slot].arrival < correlation.calls[oldest].arrival)
            oldest = slot;
    }
    return oldest;
}

call_state& new_call(unsigned long long serial)
{
    correlation.latest = slot_for_new_call();
    call_state& call = correlation.calls[correlation.latest];
    call = call_state{};
    call.serial = serial;
    call.arrival = ++correlation.arrivals;
    return call;
}

// The call of `serial` among those in flight, the most recent first; null
// when none is.
call_state* find_call(unsigned long long serial)
{
    for (int back = 0; back < CALLS_IN_FLIGHT; ++back) {
        int slot = (correlation.latest + CALLS_IN_FLIGHT - back) % CALLS_IN_FLIGHT;
        if (correlation.calls[slot].serial == serial)
            return &correlation.calls[slot];
    }
    return nullptr;
}

// The call a working-directory or path record belongs to. A call whose
// system-call record the kernel dropped under overload is known by its serial
// alone: its writes carry the process name "unknown".
call_state& call_of(std::string_view text)
{
    unsigned long long serial = event_serial(text);
    if (serial == 0)
        return correlation.calls[correlation.latest];
    call_state* call = find_call(serial);
    return call != nullptr ? *call : new_call(serial);
}

// The last record of an event: what was kept of its call is let go.
void end_of_event(std::string_view text)
{
    unsigned long long serial = event_serial(text);
    if (call_state* call = serial != 0 ? find_call(serial) : nullptr)
        *call = call_state{};
}

void handle_syscall_record(std::string_view text)
{
    call_state& call = new_call(event_serial(text));
    long number = -1;
    parse_number(plain_field("syscall=", text), 10, number);
    call.comm = field_value("comm=", text);
    call.writes = is_watched_call(number) && plain_field("success=", text) != "no" &&
                  !opens_unnamed_file(number, text);
}

// A relative name is relative to the working directory when the kernel sent
// it; without it, to the PARENT name, which is all the record gives.
owned_string full_path(const call_state& call, const char* name)
{
    std::string_view base;
    std::string_view separator = "/";
    if (call.cwd) {
        base = call.cwd.get();
        if (!base.empty() && base.back() == '/')
            separator = "";
    } else if (call.parent_name) {
        base = call.parent_name.get();
    } else {
        return copy_string(name);
    }
    std::size_t name_length = std::strlen(name);
    std::size_t length = base.size() + separator.size() + name_length;
    auto* joined = static_cast<char*>(std::malloc(length + 1));
    if (joined == nullptr)
        return nullptr;
    std::memcpy(joined, base.data(), base.size());
    std::memcpy(joined + base.size(), separator.data(), separator.size());
    std::memcpy(joined + base.size() + separator.size(), name, name_length + 1);
    return owned_string(joined);
}

void handle_path_record(std::string_view text)
{
    call_state& call = call_of(text);
    if (contains(text, "nametype=PARENT")) {
        call.parent_name = field_value("name=", text);
        return;
    }
    bool created = contains(text, "nametype=CREATE");
    owned_string name = field_value("name=", text);
    bool written = name && std::strcmp(name.get(), "(null)") != 0 && call.writes;
    if (written) {
        const char* comm = call.comm ? call.comm.get() : "unknown";
        if (name.get()[0] == '/') {
            classify_write(comm, name.get(), created);
        } else if (owned_string path = full_path(call, name.get())) {
            classify_write(comm, path.get(), created);
        }
    }
    call.parent_name.reset();
}

}  // namespace

void handle_audit_record(int type, std::string_view text)
{
    switch (type) {
    case AUDIT_SYSCALL:
        handle_syscall_record(text);
        break;
    case AUDIT_CWD:
        call_of(text).cwd = trailing_field_value("cwd=", text);
        break;
    case AUDIT_PATH:
        handle_path_record(text);
        break;
    case AUDIT_EOE:
        end_of_event(text);
        break;
    case AUDIT_CONFIG_CHANGE:
        note_config_change(text);
        break;
    default:
        break;
    }
}

void reset_correlation()
{
    correlation = correlation_state{};
}

namespace {

// One received message, judged by the channel with `result`.
void handle_reply(audit_reply_record& reply, int result)
{
    if (result == -ENOBUFS) {
        errno = ENOBUFS;
        warn_errno("audit_get_reply");  // records were lost; the stream goes on
        return;
    }
    if (result < 0) {
        errno = -result;
        fatal("audit_get_reply");
    }
    if (result == 0 || reply.len >= AUDIT_DATA_MAX)
        return;

    // The text ends at the bytes that arrived, whatever the length field says.
    std::size_t data_received = reply.received - NLMSG_HDRLEN;
    std::size_t end = reply.len < data_received ? reply.len : data_received;
    char* text = reinterpret_cast<char*>(reply.message + NLMSG_HDRLEN);
    text[end] = '\0';
    handle_audit_record(reply.type, std::string_view(text, std::strlen(text)));
}

audit_reply_batch batch;

}  // namespace

void read_audit_event(int audit_fd)
{
    audit_reply_record& reply = batch.replies[0];
    handle_reply(reply, audit_get_reply(audit_fd, reply, 0));
}

void read_audit_events(int audit_fd)
{
    audit_get_replies(audit_fd, batch);
    for (int i = 0; i < batch.count; ++i)
        handle_reply(batch.replies[i], batch.results[i]);
}

void prepare_audit_reading()
{
    // Touched now, the receive buffers are part of the start-up footprint
    // instead of growing it during the first bursts.
    for (audit_reply_record& reply : batch.replies)
        std::memset(reply.message, 0, sizeof reply.message);
}
