#include "analysis/correlation.h"

#include <linux/audit.h>

#include <cstring>

#include "analysis/call_meaning.h"
#include "analysis/classify.h"
#include "analysis/write_analysis.h"
#include "audit/record_fields.h"

namespace {

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

void handle_syscall_record(call_table& calls, std::string_view text)
{
    call_state& call = begin_call(calls, record_serial(text));
    call.comm = field_value("comm=", text);
    call.writes = call_may_write(text);
    call.existing = existing_write_kind(text);
}

void handle_path_record(write_analysis& analysis, std::string_view text)
{
    call_state& call = call_of(analysis.calls, record_serial(text));
    if (contains(text, "nametype=PARENT")) {
        call.parent_name = field_value("name=", text);
        call.parent = path_record_identity(text);
        return;
    }
    bool created = contains(text, "nametype=CREATE");
    owned_string name = field_value("name=", text);
    bool written = name && std::strcmp(name.get(), "(null)") != 0 && call.writes;
    if (written) {
        const char* comm = call.comm ? call.comm.get() : "unknown";
        // The record's identities say which file it really is; when no path
        // to it can be verified, the name joined as the records give it.
        file_identity identity = path_record_identity(text);
        const char* cwd = call.cwd ? call.cwd.get() : nullptr;
        owned_string path = created ? resolve_created(analysis.paths, cwd, name.get(), call.parent)
                                    : resolve_existing(analysis.paths, cwd, name.get(), identity);
        if (!path)
            path = name.get()[0] == '/' ? std::move(name) : joined_path(call, name.get());
        write_event write{created ? write_kind::created : call.existing, record_time_ms(text),
                          identity};
        if (path)
            classify_write(analysis, comm, path.get(), write);
    }
    call.parent_name.reset();
    call.parent = {};
}

}  // namespace

void handle_audit_record(write_analysis& analysis, int type, std::string_view text)
{
    switch (type) {
    case AUDIT_SYSCALL:
        handle_syscall_record(analysis.calls, text);
        break;
    case AUDIT_OPENAT2:
    {
        call_state& call = call_of(analysis.calls, record_serial(text));
        if (openat2_opens_unnamed_file(text))
            call.writes = false;
        call.existing = openat2_write_kind(text);
        break;
    }
    case AUDIT_CWD:
        call_of(analysis.calls, record_serial(text)).cwd = trailing_field_value("cwd=", text);
        break;
    case AUDIT_PATH:
        handle_path_record(analysis, text);
        break;
    case AUDIT_EOE:
        end_call(analysis.calls, record_serial(text));
        break;
    default:
        break;
    }
}
