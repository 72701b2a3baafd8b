// Values of the fields of a kernel audit record: "key=value" pairs separated
// by spaces, a value being either in double quotes or, when it holds bytes that
// cannot be shown plainly, hexadecimal digits, two per byte.
#pragma once

#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>

#include "common/owned_string.h"

// 0 to 15 for a hexadecimal digit of either case; 0 for any other byte.
int hex_digit_value(unsigned char c);

// The decoded value of the first field `key` (which includes its '=') in
// `text`, up to the next space; the key must start the text or follow a
// space, so a value that holds the key's text is not taken for the field. Null when the key is missing, when
// no space follows the value (a field that ends the text), when a quoted value
// does not end in a quote right before that space, or when memory is short. A
// value starting with '(' such as "(null)", and one of odd length, are copied
// unchanged; any other unquoted value is decoded from hex.
owned_string field_value(std::string_view key, std::string_view text);

// The same for a field that ends its record: the value runs to the end of the
// text (the working directory record has no space after its one field).
owned_string trailing_field_value(std::string_view key, std::string_view text);

// The command line of a PROCTITLE record ("proctitle=" then the arguments,
// hex-encoded with a zero byte between them, or in quotes when the one
// argument is plain): the arguments joined by single spaces, unescaped. Null
// when the record has no such field, names none ("(null)": a process without
// memory of its own), or memory is short. The kernel keeps at most the first
// 128 bytes of the command line.
owned_string command_line_value(std::string_view proctitle_record);

// The same in two steps, so that a command line can be kept as the record
// gives it and decoded only when it is needed: the field's raw value
// (empty when the record has no such field), then its text written to `out`,
// which has room for raw.size() + 1 bytes. False (out untouched) when the
// value names no command line.
std::string_view command_line_field(std::string_view proctitle_record);
bool decode_command_line(std::string_view raw, char* out);

// The raw text of a plain field such as "success=no" or "a1=8241", up to the
// next space or the end; the key must start the text or follow a space. Empty
// when the field is missing. Nothing is decoded: "no" stays "no".
std::string_view plain_field(std::string_view key, std::string_view text);

// Reads several fields of one record in the order the kernel writes them:
// each lookup starts where the field found before it ends, so that reading a
// record's fields front to back scans it about once instead of once per
// field. A field not found after that point is looked for from the start, so
// fields read out of order are still found. The kernel writes each key once
// per record, so the field found is the first field of its key, as with the
// functions above.
struct field_reader {
    std::string_view text;
    std::size_t from = 0;  // where the next lookup starts: the end of the last field found
};

// plain_field() and field_value() of the reader's record.
std::string_view plain_field(std::string_view key, field_reader& fields);
owned_string field_value(std::string_view key, field_reader& fields);

// field_value() in two steps, so that a value can be decoded into room the
// caller holds: the field's value as it stands in the record (false when
// field_value() finds no value: the key missing, no space after the value),
// then the value decoded into `out`, which has room for raw.size() + 1
// bytes, with its length (false when field_value() gives null for it: a
// quote not closed). trailing_raw_field() is the step of trailing_field_value().
bool raw_field(std::string_view key, field_reader& fields, std::string_view& raw);
bool trailing_raw_field(std::string_view key, std::string_view text, std::string_view& raw);
bool decode_field(std::string_view raw, char* out, std::size_t& length);

// A file as the kernel names it in a path record: the device it is on (as
// makedev gives it, comparable with st_dev) and its inode number.
struct file_identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool known = false;  // false: the record gave no usable inode= and dev=
};

// The identity in a path record's inode= (decimal) and dev= ("MAJ:MIN", both
// hexadecimal); not known when either field is missing or garbled.
file_identity path_record_identity(std::string_view record);
// The same read on with the path record's reader (inode= comes before dev=).
file_identity path_record_identity(field_reader& fields);

// The type of the file a path record names, from its mode= (octal, as
// st_mode gives it: 0100644 a regular file, 020666 a character device): the
// S_IFMT bits (S_IFREG, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK, S_IFDIR,
// S_IFLNK). 0 when the field is missing or garbled (the record of a name that
// did not exist has none). Read on with the path record's reader after its
// identity (mode= follows dev=).
unsigned path_record_file_type(field_reader& fields);

// The serial number of the event a record belongs to, from the stamp that
// starts every record: "audit(1797960146.594:3141): ". 0 when there is none.
unsigned long long record_serial(std::string_view text);

// The time in the same stamp, in milliseconds since the epoch (real-time
// clock, taken when the call entered the kernel); -1 when there is none.
long long record_time_ms(std::string_view text);

// The whole of `text` as a number in `base`; false (value untouched) when
// anything else is there, or nothing.
template <typename Number>
bool parse_number(std::string_view text, int base, Number& value)
{
    // Decimal and hex numbers too short to overflow (the ids, serials,
    // inodes, flags and devices of every record) are read by a plain loop,
    // which needs none of from_chars' general checks on this path of every
    // record. Anything else, a sign included, goes to from_chars, whose
    // reading this loop repeats.
    int safe_digits = base == 10   ? std::numeric_limits<Number>::digits10
                      : base == 16 ? std::numeric_limits<Number>::digits / 4
                                   : 0;
    if (!text.empty() && text.front() != '-' && text.size() <= static_cast<std::size_t>(safe_digits)) {
        Number parsed = 0;
        for (char c : text) {
            unsigned digit = static_cast<unsigned char>(c) - '0';
            if (digit > 9) {
                unsigned letter = (static_cast<unsigned char>(c) | 0x20u) - 'a';  // either case
                digit = letter < 6 ? letter + 10 : 99;
            }
            if (digit >= static_cast<unsigned>(base))
                return false;
            parsed = static_cast<Number>(parsed * base + static_cast<Number>(digit));
        }
        value = parsed;
        return true;
    }
    // from_chars stores a number read from a prefix: parse aside, so that
    // "59x" leaves the value as it was.
    Number parsed{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return false;
    value = parsed;
    return true;
}
