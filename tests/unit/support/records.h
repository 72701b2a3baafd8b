// Record texts shaped like the kernel's, for feeding the correlation.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <sys/syscall.h>

#include <cstdio>
#include <string>

// Every record text starts with the event's time stamp and serial number,
// which tie the records of one call together for other readers.
inline const std::string stamp = "audit(1797960146.594:3141): ";

struct call {
    std::string comm_field = "\"sh\"";  // as it stands after comm=, quotes included
    long number = __NR_openat;
    std::string a0 = "ffffff9c";  // AT_FDCWD, as the kernel prints the register
    std::string a1 = "7ffc0de0";
    std::string a2 = "241";  // O_WRONLY|O_CREAT|O_TRUNC
    bool success = true;
    std::string exe_field = "\"/usr/bin/x\"";  // as it stands after exe=
    std::string key_field = "(null)";  // as it stands after key=: no key, another rule's
};

inline std::string hex(unsigned long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lx", value);
    return text;
}

inline std::string syscall_text(const call& c)
{
    return stamp + "arch=c000003e syscall=" + std::to_string(c.number) +
           (c.success ? " success=yes exit=3" : " success=no exit=-17") +
           " a0=" + c.a0 + " a1=" + c.a1 + " a2=" + c.a2 +
           " a3=1b6 items=2 ppid=411 pid=412 auid=0 uid=0 gid=0 euid=0 suid=0 fsuid=0"
           " egid=0 sgid=0 fsgid=0 tty=pts0 ses=3 comm=" +
           c.comm_field + " exe=" + c.exe_field + " key=" + c.key_field;
}

// `name_field` as it stands after name=, quotes included.
inline std::string path_text(const std::string& name_field, const char* nametype)
{
    return stamp + "item=0 name=" + name_field +
           " inode=1835 dev=fd:01 mode=0100644 ouid=0 ogid=0 rdev=00:00 nametype=" + nametype +
           " cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0";
}

// `value_field` as it stands after cwd=, quotes included.
inline std::string cwd_text(const std::string& value_field)
{
    return stamp + "cwd=" + value_field;
}

// `value_field` as it stands after proctitle=: hex digits, or quoted.
inline std::string proctitle_text(const std::string& value_field)
{
    return stamp + "proctitle=" + value_field;
}

// The end-of-event record: the stamp alone.
inline std::string end_of_event_text()
{
    return stamp;
}

inline std::string in_quotes(const std::string& text)
{
    return "\"" + text + "\"";
}
