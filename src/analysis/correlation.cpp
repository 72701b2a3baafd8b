#include "analysis/correlation.h"

#include <linux/audit.h>

#include <climits>
#include <cstring>

#include "analysis/call_meaning.h"
#include "analysis/classify.h"
#include "analysis/unfinished_calls.h"
#include "analysis/verdict.h"
#include "analysis/watched_roots.h"
#include "analysis/write_analysis.h"
#include "analysis/writer.h"
#include "audit/record_fields.h"

namespace {

// A decimal field of the system-call record (pid=, ppid=, uid=); -1 when it
// is missing or garbled.
long long number_field(std::string_view key, field_reader& fields)
{
    long long value = -1;
    parse_number(plain_field(key, fields), 10, value);
    return value;
}

writer writer_of(const call_state& call)
{
    writer who;
    who.comm = call.comm.get();
    who.exe = call.exe.get();
    who.command_line = call.command_line.get();
    who.cwd = call.cwd.get();
    who.encoded_command_line = {call.encoded_command_line, call.encoded_command_line_length};
    who.pid = call.pid;
    who.ppid = call.ppid;
    who.uid = call.uid;
    return who;
}

// Hands the call's noted writes to the classification, with all that its
// records told of the writer so far, and forgets them.
void pass_on_noted_writes(write_analysis& analysis, call_state& call)
{
    writer who = writer_of(call);
    for (int i = 0; i < call.noted_count; ++i) {
        noted_write& noted = call.noted[i];
        classify_write(analysis, who, noted.path.get(), noted.write);
        noted = noted_write{};
    }
    call.noted_count = 0;
}

// A path record passed over before its write is built: counted by its reason
// (the debug line names it).
void passed_over(write_analysis& analysis, verdict reason, const char* name)
{
    if (reason == verdict::unknown_call)
        ++analysis.counts.unknown_calls;
    else if (reason == verdict::outside_roots)
        ++analysis.counts.outside_roots;
    log_passed_over(reason, name);
}

// A fresh call in the slot begin_call takes; a call that gives way there has
// its writes reported first.
call_state& fresh_call(write_analysis& analysis, unsigned long long serial)
{
    pass_on_noted_writes(analysis, next_call_slot(analysis.calls));
    return begin_call(analysis.calls, serial);
}

// The call that a record stamped `serial` belongs to: the one in flight with
// that serial, else a fresh one (fresh_call). Records without a stamp (0)
// belong to the call begun last.
call_state& call_for(write_analysis& analysis, unsigned long long serial)
{
    if (serial == 0)
        return analysis.calls.calls[analysis.calls.latest];
    call_state* call = find_call(analysis.calls, serial);
    return call != nullptr ? *call : fresh_call(analysis, serial);
}

void handle_syscall_record(write_analysis& analysis, std::string_view text)
{
    call_state& call = fresh_call(analysis, serial_of(analysis.calls, text));
    // In the order the kernel writes the fields, so the record is scanned once.
    field_reader fields{text};
    call.writes = writes_of_call(fields);
    call.ppid = number_field("ppid=", fields);
    call.pid = number_field("pid=", fields);
    call.uid = number_field("uid=", fields);
    std::string_view raw;
    if (raw_field("comm=", fields, raw))
        keep_text(call, call.comm, raw);
    if (raw_field("exe=", fields, raw))
        keep_text(call, call.exe, raw);
    if (call.exe && call.exe.get()[0] == '(')
        call.exe.reset();  // "(null)": a kernel thread
    call.by_our_rule = matched_by_our_rule(text);
}

void handle_path_record(write_analysis& analysis, std::string_view text)
{
    call_state& call = call_for(analysis, serial_of(analysis.calls, text));
    // In the order the kernel writes the fields (name=, inode=, dev=, then
    // nametype=), so the record is scanned once.
    field_reader fields{text};
    std::string_view raw_name;
    bool has_name = raw_field("name=", fields, raw_name);
    file_identity identity = path_record_identity(fields);
    std::string_view name_type = plain_field("nametype=", fields);
    if (name_type == "PARENT") {
        call.parent_name.reset();
        if (has_name)
            keep_text(call, call.parent_name, raw_name);
        call.parent = identity;
        return;
    }
    call_text name;
    if (has_name)
        keep_text(call, name, raw_name);
    write_facts record;
    record.call = &call.writes;
    record.created = name_type == "CREATE";
    bool unnamed = !name || std::strcmp(name.get(), "(null)") == 0;
    // A CREATE record that names nothing but carries the new file's identity
    // (O_CREAT through a dangling symbolic link to another name: the kernel
    // writes the link's directory in the PARENT record and no name here)
    // still names a file, by that identity alone.
    record.named = !unnamed || (record.created && identity.known);
    verdict of_record = verdict_of(record);
    if (of_record != verdict::report && record.named)
        passed_over(analysis, of_record, unnamed ? "(null)" : name.get());
    if (of_record == verdict::report) {
        bool created = record.created;
        // The record's identities say which file it really is; when no path
        // to it can be verified, the name as the records give it, marked so:
        // joined to the working directory it could name another file (one
        // relative to a directory descriptor is not relative to that).
        const char* cwd = call.cwd ? call.cwd.get() : nullptr;
        recorded_name written{cwd, unnamed ? nullptr : name.get(),
                              call.writes.from_working_directory,
                              created ? call.parent : identity, created ? identity : file_identity{},
                              call.uid};
        owned_string path = created ? resolve_created(analysis.paths, written)
                                    : resolve_existing(analysis.paths, written);
        path_form form = path_form::verified;
        bool below = false;
        if (path) {
            below = below_a_root(analysis.paths.roots, analysis.paths.root_count, path.get());
        } else if (unnamed) {
            // Nothing names it but its identity, which no search found: there
            // is no name to report it by.
        } else {
            // Not verified. Our own rule matched it below a watched directory,
            // wherever its name leads; another rule's record is placed only
            // lexically: a name relative to the working directory as if
            // joined to it, one relative to a descriptor nowhere.
            path = copy_string(name.get());
            form = path_form::as_recorded;
            const char* base = cwd != nullptr && call.writes.from_working_directory ? cwd : "";
            below = call.by_our_rule || joined_below_a_root(analysis.paths.roots,
                                                            analysis.paths.root_count, base,
                                                            name.get());
        }
        write_facts placed;
        placed.outside_roots = !below;
        verdict of_place = verdict_of(placed);
        if (path && of_place != verdict::report) {
            passed_over(analysis, of_place, path.get());
            path.reset();
        }
        write_event write{created ? write_kind::created : call.writes.existing,
                          record_time_ms(text), identity, form};
        if (path && call.noted_count < CALL_WRITES_MAX) {
            // Who made it is known only from the call's command-line record,
            // which comes after its path records.
            noted_write& noted = call.noted[call.noted_count++];
            noted.path = std::move(path);
            noted.write = write;
            if (call.noted_count == 1)  // failing, its writes wait for its slot or the end
                watch_unfinished_call(analysis, call.began_ns);
        } else if (path) {
            classify_write(analysis, writer_of(call), path.get(), write);
        }
    }
    call.parent_name.reset();
    call.parent = {};
}

// The last record before the end of the event: the call's writes can be
// judged now, without waiting for the end-of-event record.
void handle_proctitle_record(write_analysis& analysis, std::string_view text)
{
    call_state& call = call_for(analysis, serial_of(analysis.calls, text));
    std::string_view raw = command_line_field(text);
    if (raw.size() <= sizeof call.encoded_command_line) {
        if (!raw.empty())  // a record without the field gives a view of nothing at all
            std::memcpy(call.encoded_command_line, raw.data(), raw.size());
        call.encoded_command_line_length = raw.size();
        call.command_line.reset();
    } else {
        call.encoded_command_line_length = 0;
        call.command_line = command_line_value(text);
    }
    pass_on_noted_writes(analysis, call);
}

void handle_end_of_event(write_analysis& analysis, std::string_view text)
{
    unsigned long long serial = serial_of(analysis.calls, text);
    call_state* call = serial != 0 ? find_call(analysis.calls, serial)
                                   : &analysis.calls.calls[analysis.calls.latest];
    if (call != nullptr)
        pass_on_noted_writes(analysis, *call);  // its command-line record was lost
    end_call(analysis.calls, serial);
}

}  // namespace

void handle_audit_record(write_analysis& analysis, int type, std::string_view text)
{
    switch (type) {
    case AUDIT_SYSCALL:
        handle_syscall_record(analysis, text);
        break;
    case AUDIT_OPENAT2: {
        call_state& call = call_for(analysis, serial_of(analysis.calls, text));
        openat2_flags_came(call.writes, text);
        break;
    }
    case AUDIT_CWD: {
        call_state& call = call_for(analysis, serial_of(analysis.calls, text));
        std::string_view raw;
        call.cwd.reset();
        if (trailing_raw_field("cwd=", text, raw))
            keep_text(call, call.cwd, raw);
        break;
    }
    case AUDIT_PATH:
        handle_path_record(analysis, text);
        break;
    case AUDIT_PROCTITLE:
        handle_proctitle_record(analysis, text);
        break;
    case AUDIT_EOE:
        handle_end_of_event(analysis, text);
        break;
    default:
        break;
    }
}

long long pass_on_calls_begun_by(write_analysis& analysis, long long latest_ns)
{
    // In the order the calls began: at most CALLS_IN_FLIGHT passes, once per
    // wake-up of the timer or at the end.
    for (;;) {
        call_state* first = nullptr;
        long long left = -1;
        for (call_state& call : analysis.calls.calls) {
            if (call.noted_count == 0)
                continue;
            if (call.began_ns > latest_ns) {
                if (left < 0 || call.began_ns < left)
                    left = call.began_ns;
            } else if (first == nullptr || call.arrival < first->arrival) {
                first = &call;
            }
        }
        if (first == nullptr)
            return left;
        pass_on_noted_writes(analysis, *first);
        reset_call(*first);  // its later records, if any come, begin a new call
    }
}

void pass_on_calls_in_flight(write_analysis& analysis)
{
    pass_on_calls_begun_by(analysis, LLONG_MAX);
}
