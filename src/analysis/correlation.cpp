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
}

void handle_path_record(write_analysis& analysis, std::string_view text)
{
    call_state& call = call_of(analysis.calls, record_serial(text));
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
            classify_write(analysis, comm, name.get(), created);
        } else if (owned_string path = joined_path(call, name.get())) {
            classify_write(analysis, comm, path.get(), created);
        }
    }
    call.parent_name.reset();
}

}  // namespace

void handle_audit_record(write_analysis& analysis, int type, std::string_view text)
{
    switch (type) {
    case AUDIT_SYSCALL:
        handle_syscall_record(analysis.calls, text);
        break;
    case AUDIT_OPENAT2:
        if (openat2_opens_unnamed_file(text))
            call_of(analysis.calls, record_serial(text)).writes = false;
        break;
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
