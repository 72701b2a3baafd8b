#include "analysis/call_meaning.h"

#include <fcntl.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <cstring>

#include "audit/record_fields.h"
#include "audit/syscall_mask.h"

namespace {

// The flags are the second argument of open and the third of openat, in hex.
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

bool is_watched_call(long number)
{
    if (number < 0)
        return true;  // no number given: nothing says it is another call
    for (int watched : watched_syscalls())
        if (watched == number)
            return true;
    return false;
}

}  // namespace

bool call_may_write(std::string_view syscall_record)
{
    long number = -1;
    parse_number(plain_field("syscall=", syscall_record), 10, number);
    return is_watched_call(number) && plain_field("success=", syscall_record) != "no" &&
           !opens_unnamed_file(number, syscall_record);
}

owned_string joined_path(const call_state& call, const char* name)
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
