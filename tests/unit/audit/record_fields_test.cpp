// Decoding one field of an audit record: quoted, hex-encoded, parenthesised;
// the serial number of its event; numbers in its fields.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "audit/record_fields.h"
#include "case_name.h"

namespace {

// Runs tables of texts through the field readers, mostly one parameterised suite for each reader,
// and compares the decoded result. The readers differ in where a value may end: field_value needs
// a space after it, trailing_field_value takes one that ends the text, and plain_field accepts
// both but decodes nothing. They also differ in how they say that there is no value: a null
// owned_string, an empty string, 0, -1 or false. A change to one reader's rule should therefore be
// checked against the rows of the others.
struct digit_case {
    unsigned char c;
    int value;
};

// The byte is converted to int so that it prints as a number; 0x80 appears as byte_80, not as a
// raw character.
void PrintTo(const digit_case& c, std::ostream* out)
{
    *out << "byte_" << std::hex << int{c.c};
}

class hex_digit : public ::testing::TestWithParam<digit_case> {};

TEST_P(hex_digit, value)
{
    EXPECT_EQ(hex_digit_value(GetParam().c), GetParam().value) << "byte " << int{GetParam().c};
}

// Includes the neighbours of the digit ranges: '/' and ':' around 0 to 9, '@' and 'G' around A to
// F, '`' and 'g' around a to f. 0xc1 is 'A' with the top bit set. Other bytes give 0, so a caller
// cannot tell them from the digit '0'.
INSTANTIATE_TEST_SUITE_P(
    digits_and_others, hex_digit,
    ::testing::Values(digit_case{'0', 0}, digit_case{'9', 9}, digit_case{'a', 10},
                      digit_case{'f', 15}, digit_case{'A', 10}, digit_case{'F', 15},
                      digit_case{'c', 12}, digit_case{'D', 13}, digit_case{'g', 0},
                      digit_case{'G', 0}, digit_case{'/', 0}, digit_case{':', 0},
                      digit_case{'@', 0}, digit_case{'`', 0}, digit_case{' ', 0},
                      digit_case{0x80, 0}, digit_case{0xc1, 0}, digit_case{0xff, 0}));

struct value_case {
    const char* name;
    const char* key;
    std::string text;
    std::optional<std::string> value;  // nullopt: null
};

void PrintTo(const value_case& c, std::ostream* out)
{
    *out << c.name;
}

class field_value_of : public ::testing::TestWithParam<value_case> {};

TEST_P(field_value_of, text)
{
    const value_case& c = GetParam();
    owned_string value = field_value(c.key, c.text);
    if (!c.value) {
        // The message is built only when the check fails, so the pointer streamed here is not
        // null.
        EXPECT_EQ(value, nullptr) << "got \"" << value.get() << "\"";
        return;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value.get()), *c.value);
}

// The value runs to the first space and is then judged. Quotes at both ends are removed, so "a"b"
// gives a"b, while "a b" is cut to an unclosed "a and gives null. Unquoted text of even length is
// decoded as hex, even when it looks like a plain number: 31 becomes the one character 1. Odd
// length, as in abc, is copied unchanged. An empty value is an empty string, not null; null means
// that the field is missing, unterminated or badly quoted.
INSTANTIATE_TEST_SUITE_P(
    cases, field_value_of,
    ::testing::Values(
        value_case{"quoted", "comm=", "arch=c000003e comm=\"sh\" exe=\"/bin/sh\"", "sh"},
        value_case{"hex_upper", "name=", "item=1 name=2F646174612F6E6577 inode=5", "/data/new"},
        value_case{"hex_lower", "name=", "item=1 name=2f646174612f6e6577 inode=5", "/data/new"},
        value_case{"parenthesised", "key=", "comm=\"x\" key=(null) y=1", "(null)"},
        value_case{"odd_length", "name=", "name=abc inode=1", "abc"},
        value_case{"empty", "name=", "name= inode=1", ""},
        value_case{"field_at_end", "name=", "item=0 name=\"/data\"", std::nullopt},
        value_case{"hex_at_end", "name=", "item=0 name=2F", std::nullopt},
        value_case{"quoted_with_space", "name=", "name=\"a b\" inode=1", std::nullopt},
        value_case{"lone_quote", "name=", "name=\" inode=1", std::nullopt},
        value_case{"two_quotes", "name=", "name=\"\" inode=1", ""},
        value_case{"unclosed_quote", "name=", "name=\"abc inode=1", std::nullopt},
        value_case{"even_digits", "name=", "name=31 inode=1", "1"},
        value_case{"missing_key", "name=", "item=0 inode=1 ", std::nullopt},
        // A key's text inside another key or inside a value is not the field.
        value_case{"inside_another_key", "name=", "dirname=\"a\" name=\"b\" ", "b"},
        value_case{"inside_a_value", "exe=", "comm=\"exe=2f62696e\" exe=\"/usr/bin/x\" ", "/usr/bin/x"},
        value_case{"only_inside_a_value", "exe=", "comm=\"exe=2f62696e\" key=(null) ", std::nullopt},
        value_case{"at_the_start", "name=", "name=\"a\" x", "a"},
        value_case{"value_until_first_space", "comm=", "comm=\"a\"b\" x", "a\"b"}), case_name());

TEST(field_value, invalid_hex_pairs_decode_as_zero)
{
    owned_string value = field_value("name=", "name=ZZ41 inode=1");
    ASSERT_NE(value, nullptr);
    // ZZ becomes a zero byte and 41 becomes A. The bytes are checked by index because a C string
    // comparison would stop at the first of them.
    EXPECT_EQ(value.get()[0], '\0');
    EXPECT_EQ(value.get()[1], 'A');
    EXPECT_EQ(value.get()[2], '\0');
}

TEST(field_value, hex_decodes_control_bytes)
{
    owned_string value = field_value("name=", "name=610A6 x");  // odd length: left alone
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value.get(), "610A6");
    // Eight digits give four bytes: a, newline, b and backslash. They come back raw, with no
    // escaping.
    value = field_value("name=", "name=610A625C x");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value.get(), "a\nb\\");
}

struct trailing_case {
    const char* name;
    std::string text;
    std::optional<std::string> value;
};

void PrintTo(const trailing_case& c, std::ostream* out)
{
    *out << c.name;
}

class trailing_field : public ::testing::TestWithParam<trailing_case> {};

TEST_P(trailing_field, value)
{
    const trailing_case& c = GetParam();
    // CWD records end with this field, so no space follows the value.
    owned_string value = trailing_field_value("cwd=", c.text);
    if (!c.value) {
        EXPECT_EQ(value, nullptr);
        return;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value.get()), *c.value);
    // The rule for fields inside a record loses it: that is why this one exists.
    if (c.text.find(' ', c.text.find("cwd=")) == std::string::npos) {
        // Rows that expect null have already returned, and no remaining row has a space after
        // cwd=, so this runs for each row with a value.
        EXPECT_EQ(field_value("cwd=", c.text), nullptr);
    }
}

// In the hex row the space of "/data w" is encoded as 20, so the record text itself holds no
// space. An unclosed quote still gives null, as it does inside a record.
INSTANTIATE_TEST_SUITE_P(
    cases, trailing_field,
    ::testing::Values(trailing_case{"quoted", "cwd=\"/data\"", "/data"},
                      trailing_case{"hex", "cwd=2F646174612077", "/data w"},
                      trailing_case{"hex_lower", "cwd=2f64", "/d"},
                      trailing_case{"root", "cwd=\"/\"", "/"},
                      trailing_case{"missing", "item=0", std::nullopt},
                      trailing_case{"unclosed_quote", "cwd=\"/data", std::nullopt}), case_name());

struct plain_case {
    const char* name;
    const char* key;
    std::string text;
    // Empty when the field is missing; unlike the owned_string readers, this one has no null to
    // return.
    std::string value;
};

void PrintTo(const plain_case& c, std::ostream* out)
{
    *out << c.name;
}

class plain_field_of : public ::testing::TestWithParam<plain_case> {};

TEST_P(plain_field_of, text)
{
    const plain_case& c = GetParam();
    EXPECT_EQ(plain_field(c.key, c.text), c.value);
}

// These values must not pass through the hex rule: 8241 has even length and would turn into the
// two bytes 0x82 and 0x41. The ba1= row shows that a key has to begin a field.
INSTANTIATE_TEST_SUITE_P(
    cases, plain_field_of,
    ::testing::Values(
        plain_case{"no_is_not_decoded", "success=", "arch=c000003e syscall=2 success=no exit=-17", "no"},
        plain_case{"yes", "success=", "syscall=2 success=yes exit=3", "yes"},
        plain_case{"at_end", "a2=", "a1=241 a2=1b6", "1b6"},
        plain_case{"at_start", "a1=", "a1=241 a2=1b6", "241"},
        plain_case{"not_inside_another_key", "a1=", "ba1=9 a1=8241 a2=0", "8241"},
        plain_case{"missing", "a3=", "a1=241 a2=1b6", ""}), case_name());

struct serial_case {
    const char* name;
    std::string text;
    unsigned long long serial;  // 0: none
};

void PrintTo(const serial_case& c, std::ostream* out)
{
    *out << c.name;
}

class serial_of : public ::testing::TestWithParam<serial_case> {};

TEST_P(serial_of, record)
{
    EXPECT_EQ(record_serial(GetParam().text), GetParam().serial);
}

// The serial lies between the colon and the closing parenthesis, and the stamp must open the text.
// In close_before_colon the 5 comes after the parenthesis and is not taken. One past 2^64 - 1
// gives 0 instead of wrapping or stopping at the maximum. The signed row matters because strtoull
// alone would accept -3 and wrap it.
INSTANTIATE_TEST_SUITE_P(
    cases, serial_of,
    ::testing::Values(
        serial_case{"stamp", "audit(1797960146.594:3141): arch=c000003e", 3141},
        serial_case{"stamp_alone", "audit(1797960146.594:1):", 1},
        serial_case{"largest", "audit(1.2:18446744073709551615): x", 18446744073709551615ull},
        serial_case{"beyond_largest", "audit(1.2:18446744073709551616): x", 0},
        serial_case{"not_at_start", " audit(1797960146.594:3141): x", 0},
        serial_case{"no_colon", "audit(1797960146.594): x", 0},
        serial_case{"no_close", "audit(1797960146.594:3141", 0},
        serial_case{"close_before_colon", "audit(1797960146) x:5", 0},
        serial_case{"empty_serial", "audit(1797960146.594:): x", 0},
        serial_case{"not_a_number", "audit(1797960146.594:31x1): x", 0},
        serial_case{"signed", "audit(1797960146.594:-3): x", 0},
        serial_case{"empty_text", "", 0}),
    case_name());

struct number_case {
    const char* name;
    std::string text;
    int base;
    bool parsed;
    long long value;  // when parsed
};

void PrintTo(const number_case& c, std::ostream* out)
{
    *out << c.name;
}

class number_of : public ::testing::TestWithParam<number_case> {};

TEST_P(number_of, text)
{
    const number_case& c = GetParam();
    // No successful row expects 7, so finding it afterwards proves that a failed parse wrote
    // nothing.
    long long value = 7;
    EXPECT_EQ(parse_number(c.text, c.base, value), c.parsed);
    EXPECT_EQ(value, c.parsed ? c.value : 7) << "a failed parse leaves the value as it was";
}

// The whole text has to be a number: a space on either side, or a hex letter in base 10, makes the
// parse fail. FFFFFF9C gives 4294967196, not -100, because the result is wider than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    cases, number_of,
    ::testing::Values(number_case{"decimal", "257", 10, true, 257},
                      number_case{"hex", "8241", 16, true, 0x8241},
                      number_case{"hex_upper", "FFFFFF9C", 16, true, 0xffffff9c},
                      number_case{"negative", "-17", 10, true, -17},
                      number_case{"empty", "", 10, false, 0},
                      number_case{"trailing_bytes", "12 ", 10, false, 0},
                      number_case{"leading_space", " 12", 10, false, 0},
                      number_case{"hex_in_decimal", "1b6", 10, false, 0},
                      number_case{"out_of_range", "99999999999999999999", 10, false, 0}),
    case_name());

// The command line of a PROCTITLE record: the arguments, hex-encoded with a
// zero byte between them or quoted when plain, joined by single spaces. The
// bytes stay raw here; the log escapes them.
struct command_line_case {
    const char* name;
    std::string record;
    std::optional<std::string> line;  // nullopt: none
};

void PrintTo(const command_line_case& c, std::ostream* out)
{
    *out << c.name;
}

class command_line_of : public ::testing::TestWithParam<command_line_case> {};

TEST_P(command_line_of, record)
{
    const command_line_case& c = GetParam();
    owned_string line = command_line_value(c.record);
    if (!c.line) {
        EXPECT_EQ(line, nullptr) << "got \"" << line.get() << "\"";
        return;
    }
    ASSERT_NE(line, nullptr);
    // Building the string from a pointer stops at the first zero byte, so a separator left
    // unconverted would cut the line short and fail here.
    EXPECT_EQ(std::string(line.get()), *c.line);
}

const std::string stamped = "audit(1797960146.594:3141): ";

// Zero bytes between arguments become spaces and those at the end are dropped: 61 00 00 62 00
// gives a, two spaces, b. An argument's own spaces stay, as in "echo x > f", so the line cannot be
// split back into arguments. Unlike field_value, which returns "(null)" and empty values as text,
// this reader gives null for both.
INSTANTIATE_TEST_SUITE_P(
    cases, command_line_of,
    ::testing::Values(
        // "sh -c echo x > f"
        command_line_case{"arguments_joined_by_spaces",
                          stamped + "proctitle=7368002D63006563686F2078203E2066",
                          "sh -c echo x > f"},
        command_line_case{"one_plain_argument_quoted", stamped + "proctitle=\"/usr/sbin/cron\"",
                          "/usr/sbin/cron"},
        command_line_case{"lower_case_hex", stamped + "proctitle=707974686f6e330073", "python3 s"},
        // "a\nb" "\x1b[2J" "\\"
        command_line_case{"control_bytes_kept_raw", stamped + "proctitle=610A62001B5B324A005C",
                          "a\nb \x1b[2J \\"},
        command_line_case{"trailing_zero_bytes_dropped", stamped + "proctitle=61620000", "ab"},
        command_line_case{"empty_arguments_keep_their_spaces", stamped + "proctitle=6100006200",
                          "a  b"},
        command_line_case{"none_for_a_process_without_one", stamped + "proctitle=(null)",
                          std::nullopt},
        command_line_case{"none_without_the_field", stamped + "cwd=\"/\"", std::nullopt},
        command_line_case{"none_when_empty", stamped + "proctitle=", std::nullopt},
        command_line_case{"odd_hex_copied_as_it_stands", stamped + "proctitle=616", "616"}),
    case_name());

}  // namespace

namespace {

struct time_case {
    const char* name;
    std::string text;
    // -1 and not 0 marks failure, since 0 would be a valid time, the epoch itself.
    long long milliseconds;  // -1: none
};

void PrintTo(const time_case& c, std::ostream* out)
{
    *out << c.name;
}

class time_of : public ::testing::TestWithParam<time_case> {};

TEST_P(time_of, record)
{
    EXPECT_EQ(record_time_ms(GetParam().text), GetParam().milliseconds);
}

// The result is seconds times 1000 plus the three digits after the dot, so .007 adds 7. Two digits
// are refused, not padded. The seconds in seconds_too_large fit in a long long by themselves, but
// times 1000 they come to about 10^20, beyond its limit of about 9.2 * 10^18, so the range has to
// be checked before multiplying.
INSTANTIATE_TEST_SUITE_P(
    cases, time_of,
    ::testing::Values(time_case{"stamp", "audit(1797960146.594:3141): x", 1797960146594LL},
                      time_case{"leading_zero_millis", "audit(1700000000.007:1): x", 1700000000007LL},
                      time_case{"no_stamp", "arch=c000003e", -1},
                      time_case{"two_digit_millis", "audit(1700000000.07:1): x", -1},
                      time_case{"no_dot", "audit(1700000000:1): x", -1},
                      time_case{"not_a_number", "audit(17x0000000.007:1): x", -1},
                      time_case{"seconds_too_large", "audit(99999999999999999.000:1): x", -1}),
    case_name());

}  // namespace
