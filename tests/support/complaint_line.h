// The complaint line exactly as the daemon words it, without the channel's
// prefix ("quillward: " on standard error, the syslog header), for every test
// that expects one, and the checks every test makes of such a line.
#pragma once

#include <string>
#include <string_view>

namespace quillward_test {

// What ends every complaint, after the path and the verb.
inline constexpr std::string_view COMPLAINT_TAIL =
    " without using temporary file (will not complain about this file again, for a while)";

// "COMM: 'PATH' created without using temporary file (will not complain about
// this file again, for a while)", `modified` when not created; no newline.
// COMM and PATH as given: escape raw names with escaped() first.
inline std::string complaint(std::string_view comm, std::string_view path, bool created)
{
    std::string line;
    line.append(comm).append(": '").append(path).append("' ");
    line.append(created ? "created" : "modified");
    line.append(COMPLAINT_TAIL);
    return line;
}

// A name as the daemon writes it: bytes below 0x20, 0x7f and the backslash as
// \xHH (upper-case hex); every other byte as it is.
inline std::string escaped(std::string_view raw)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

// Whether `text` is one whole complaint: the fixed wording around a process
// name and a quoted path, nothing after it, no raw control byte, and every
// backslash the start of a \xHH escape.
inline bool well_formed_complaint(std::string_view text)
{
    auto ends_with = [](std::string_view whole, std::string_view end) {
        return whole.size() >= end.size() && whole.substr(whole.size() - end.size()) == end;
    };
    auto upper_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (!ends_with(text, COMPLAINT_TAIL))
        return false;
    std::string_view head = text.substr(0, text.size() - COMPLAINT_TAIL.size());
    if (!ends_with(head, "' created") && !ends_with(head, "' modified"))
        return false;
    if (head.find(": '") == std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return false;
        if (c == '\\' && !(i + 3 < text.size() && text[i + 1] == 'x' && upper_hex(text[i + 2]) &&
                           upper_hex(text[i + 3])))
            return false;
    }
    return true;
}

}  // namespace quillward_test
