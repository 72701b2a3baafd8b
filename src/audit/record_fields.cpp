#include "audit/record_fields.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// hex_digit_value() of every byte, so that decoding a long hex value (the
// command line of every event) is one lookup per digit.
constexpr std::array<unsigned char, 256> HEX_DIGIT_VALUES = [] {
    std::array<unsigned char, 256> values{};
    for (int c = 0; c < 10; ++c)
        values['0' + c] = static_cast<unsigned char>(c);
    for (int c = 0; c < 6; ++c) {
        values['a' + c] = static_cast<unsigned char>(10 + c);
        values['A' + c] = static_cast<unsigned char>(10 + c);
    }
    return values;
}();

// The byte that the hex pair at digits[2 * i] stands for.
char hex_byte(const unsigned char* digits, std::size_t i)
{
    return static_cast<char>(HEX_DIGIT_VALUES[digits[2 * i]] * 16 + HEX_DIGIT_VALUES[digits[2 * i + 1]]);
}

}  // namespace

int hex_digit_value(unsigned char c)
{
    return HEX_DIGIT_VALUES[c];
}

namespace {

// Decodes a raw value as it stands in the record (quoted, parenthesised, or hex).
owned_string decode_value(std::string_view raw)
{
    owned_string copy(static_cast<char*>(std::malloc(raw.size() + 1)));
    std::size_t length;
    if (!copy || !decode_field(raw, copy.get(), length))
        return nullptr;
    return copy;
}

// Where the value of the field `key` starts: the key must start the text or
// follow a space. A value never holds a space (the kernel writes such values in
// hex), so text inside a value, such as a process name "exe=x" or a file name
// holding "nametype=CREATE", is never taken for a field.
std::size_t value_start(std::string_view key, std::string_view text)
{
    if (key.empty())
        return 0;
    if (key.size() > text.size())
        return std::string_view::npos;
    // The key's first byte found by memchr; the place before it and the rest
    // of the key compared here, so that a candidate inside a word costs no call.
    const char* begin = text.data();
    const char* last = begin + (text.size() - key.size());  // the last place the key can start
    for (const char* at = begin; at <= last; ++at) {
        at = static_cast<const char*>(std::memchr(at, key.front(), static_cast<std::size_t>(last - at) + 1));
        if (at == nullptr)
            break;
        if (at != begin && at[-1] != ' ')
            continue;
        std::size_t i = 1;
        while (i < key.size() && at[i] == key[i])
            ++i;
        if (i == key.size())
            return static_cast<std::size_t>(at - begin) + key.size();
    }
    return std::string_view::npos;
}

// Where the value of `key` starts at or after `fields.from`, else anywhere.
std::size_t value_start(std::string_view key, const field_reader& fields)
{
    std::size_t start = value_start(key, fields.text.substr(fields.from));
    if (start != std::string_view::npos)
        return fields.from + start;
    return fields.from == 0 ? start : value_start(key, fields.text);
}

}  // namespace

bool decode_field(std::string_view raw, char* out, std::size_t& length)
{
    if (!raw.empty() && raw.front() == '"') {
        if (raw.size() < 2 || raw.back() != '"')
            return false;
        length = raw.size() - 2;
        std::memcpy(out, raw.data() + 1, length);
    } else if (raw.empty() || raw.front() == '(' || raw.size() % 2 != 0) {
        length = raw.size();  // "(null)" and the like, or garbled hex: as it stands
        if (length != 0)      // an empty view may have no data at all
            std::memcpy(out, raw.data(), length);
    } else {
        length = raw.size() / 2;
        const auto* digits = reinterpret_cast<const unsigned char*>(raw.data());
        for (std::size_t i = 0; i < length; ++i)
            out[i] = hex_byte(digits, i);
    }
    out[length] = '\0';
    return true;
}

bool raw_field(std::string_view key, field_reader& fields, std::string_view& raw)
{
    std::size_t start = value_start(key, fields);
    if (start == std::string_view::npos)
        return false;
    std::size_t space = fields.text.find(' ', start);
    if (space == std::string_view::npos)
        return false;
    fields.from = space;
    raw = fields.text.substr(start, space - start);
    return true;
}

bool trailing_raw_field(std::string_view key, std::string_view text, std::string_view& raw)
{
    std::size_t start = value_start(key, text);
    if (start == std::string_view::npos)
        return false;
    raw = text.substr(start);
    return true;
}

std::string_view plain_field(std::string_view key, field_reader& fields)
{
    std::size_t start = value_start(key, fields);
    if (start == std::string_view::npos)
        return {};
    std::size_t end = fields.text.find(' ', start);
    fields.from = end == std::string_view::npos ? fields.text.size() : end;
    return fields.text.substr(start, fields.from - start);
}

owned_string field_value(std::string_view key, field_reader& fields)
{
    std::string_view raw;
    if (!raw_field(key, fields, raw))
        return nullptr;
    return decode_value(raw);
}

owned_string field_value(std::string_view key, std::string_view text)
{
    field_reader fields{text};
    return field_value(key, fields);
}

owned_string trailing_field_value(std::string_view key, std::string_view text)
{
    std::string_view raw;
    if (!trailing_raw_field(key, text, raw))
        return nullptr;
    return decode_value(raw);
}

std::string_view command_line_field(std::string_view proctitle_record)
{
    std::size_t start = value_start("proctitle=", proctitle_record);
    if (start == std::string_view::npos)
        return {};
    std::string_view raw = proctitle_record.substr(start);
    return raw.substr(0, raw.find(' '));  // the field ends the record; nothing else may follow
}

bool decode_command_line(std::string_view raw, char* out)
{
    if (raw.empty() || raw.front() == '(')
        return false;
    std::size_t length;
    if (raw.front() == '"' || raw.size() % 2 != 0)  // quoted, or garbled hex copied as it stands
        return decode_field(raw, out, length);
    // The arguments' zero bytes become spaces, and the text ends after the
    // last byte that is not one: in one pass.
    const auto* digits = reinterpret_cast<const unsigned char*>(raw.data());
    std::size_t end = 0;
    for (std::size_t i = 0; i < raw.size() / 2; ++i) {
        char byte = hex_byte(digits, i);
        if (byte == '\0') {
            byte = ' ';
        } else {
            end = i + 1;
        }
        out[i] = byte;
    }
    out[end] = '\0';
    return true;
}

owned_string command_line_value(std::string_view proctitle_record)
{
    std::string_view raw = command_line_field(proctitle_record);
    owned_string line(static_cast<char*>(std::malloc(raw.size() + 1)));
    if (!line || !decode_command_line(raw, line.get()))
        return nullptr;
    return line;
}

std::string_view plain_field(std::string_view key, std::string_view text)
{
    field_reader fields{text};
    return plain_field(key, fields);
}

unsigned long long record_serial(std::string_view text)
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

long long record_time_ms(std::string_view text)
{
    constexpr long long MAX_STAMP_SECONDS = 1LL << 40;  // milliseconds without overflow
    if (text.substr(0, 6) != "audit(")
        return -1;
    std::size_t dot = text.find('.');
    std::size_t colon = text.find(':');
    long long seconds;
    long long milliseconds;
    // The kernel prints the milliseconds with three digits.
    if (dot == std::string_view::npos || colon == std::string_view::npos || colon != dot + 4 ||
        !parse_number(text.substr(6, dot - 6), 10, seconds) ||
        !parse_number(text.substr(dot + 1, 3), 10, milliseconds) || seconds < 0 || seconds > MAX_STAMP_SECONDS || milliseconds < 0)
        return -1;
    return seconds * 1000 + milliseconds;
}

file_identity path_record_identity(std::string_view record)
{
    field_reader fields{record};
    return path_record_identity(fields);
}

file_identity path_record_identity(field_reader& fields)
{
    file_identity identity;
    std::string_view inode = plain_field("inode=", fields);
    std::string_view device = plain_field("dev=", fields);
    std::size_t colon = device.find(':');
    unsigned int major;
    unsigned int minor;
    if (colon == std::string_view::npos || !parse_number(device.substr(0, colon), 16, major) ||
        !parse_number(device.substr(colon + 1), 16, minor) ||
        !parse_number(inode, 10, identity.inode))
        return file_identity{};
    identity.device = makedev(major, minor);
    identity.known = true;
    return identity;
}

unsigned path_record_file_type(field_reader& fields)
{
    unsigned mode = 0;
    if (!parse_number(plain_field("mode=", fields), 8, mode))
        return 0;
    return mode & S_IFMT;
}
