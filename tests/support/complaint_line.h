// The complaint line exactly as the daemon words it, without the channel's
// prefix ("quillward: " on standard error, the syslog header), for every test
// that expects one.
#pragma once

#include <string>
#include <string_view>

namespace quillward_test {

// "COMM: 'PATH' created without using temporary file (will not complain about
// this file again, for a while)", `modified` when not created; no newline.
inline std::string complaint(std::string_view comm, std::string_view path, bool created)
{
    std::string line;
    line.append(comm).append(": '").append(path).append("' ");
    line.append(created ? "created" : "modified");
    line.append(" without using temporary file (will not complain about this file again, for a while)");
    return line;
}

}  // namespace quillward_test
