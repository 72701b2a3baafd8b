// Fuzz target for the record field decoders, over arbitrary keys and texts,
// and for the reading of the serial that stamps every record.
//
// Input: one selector byte, then the text. A selector below the number of
// known keys picks a key the daemon really looks up ("comm=", "name=", ...);
// any other selector takes the next (selector % 12) input bytes as the key,
// which may be empty or hold any byte. Besides memory errors, the decoders'
// promises are checked against each other and against the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "audit/record_fields.h"

namespace {

constexpr std::string_view known_keys[] = {
    "comm=", "name=", "cwd=", "nametype=", "success=", "syscall=", "a1=", "a2=",
};
constexpr std::size_t known_key_count = sizeof known_keys / sizeof known_keys[0];

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Where the field `key` is: its first occurrence that starts the text or
// follows a space (text inside a value is never a field).
std::size_t field_at(std::string_view key, std::string_view text)
{
    std::size_t at = text.find(key);
    while (at != std::string_view::npos && at != 0 && text[at - 1] != ' ')
        at = text.find(key, at + 1);
    return at;
}

// What field_value promises about a value it returns, seen from the raw text.
void check_field_value(std::string_view key, std::string_view text)
{
    owned_string value = field_value(key, text);
    std::size_t at = field_at(key, text);
    std::size_t start = at == std::string_view::npos ? at : at + key.size();
    std::size_t space = at == std::string_view::npos ? at : text.find(' ', start);
    if (space == std::string_view::npos) {
        check(!value);  // no key, or a field that ends the text
        return;
    }
    std::string_view raw = text.substr(start, space - start);
    if (!raw.empty())
        check(plain_field(key, text) == raw);  // both readers find the same field
    bool quoted = !raw.empty() && raw.front() == '"';
    if (!quoted)
        check(value != nullptr);  // copied or decoded; memory does not run short here
    if (quoted && (raw.size() < 2 || raw.back() != '"'))
        check(!value);
    if (value) {
        std::size_t length = std::strlen(value.get());
        check(length <= raw.size());
        if (quoted)
            check(std::string_view(value.get(), length) == raw.substr(1, length));
        else if (raw.front() == '(' || raw.size() % 2 != 0)
            check(std::string_view(value.get(), length) == raw.substr(0, length));
        else if (raw.empty())
            check(length == 0);
        else
            check(length <= raw.size() / 2 &&
                  static_cast<unsigned char>(value.get()[0]) ==
                      hex_digit_value(static_cast<unsigned char>(raw[0])) * 16 +
                          hex_digit_value(static_cast<unsigned char>(raw[1])));
    }

    // Up to the space, the trailing-field reader sees the same value.
    owned_string trailing = trailing_field_value(key, text.substr(0, space));
    check(!value == !trailing);
    if (value)
        check(std::strcmp(value.get(), trailing.get()) == 0);
}

void check_trailing_field_value(std::string_view key, std::string_view text)
{
    owned_string value = trailing_field_value(key, text);
    std::size_t at = field_at(key, text);
    if (at == std::string_view::npos) {
        check(!value);
        return;
    }
    std::string_view raw = text.substr(at + key.size());
    if (value)
        check(std::strlen(value.get()) <= raw.size());
    else
        check(!raw.empty() && raw.front() == '"');
}

// A plain field is a view into the text: after the key, which starts the text
// or follows a space, and up to the next space or the end.
void check_plain_field(std::string_view key, std::string_view text)
{
    std::string_view value = plain_field(key, text);
    if (value.empty())
        return;
    check(value.data() >= text.data() + key.size());
    check(value.data() + value.size() <= text.data() + text.size());
    std::size_t offset = static_cast<std::size_t>(value.data() - text.data());
    std::size_t key_at = offset - key.size();
    check(text.substr(key_at, key.size()) == key);
    check(key_at == 0 || text[key_at - 1] == ' ');
    check(value.find(' ') == std::string_view::npos);
    std::size_t end = offset + value.size();
    check(end == text.size() || text[end] == ' ');
}

// The serial of the stamp "audit(TIME:SERIAL): ": the digits between the
// first ':' and the first ')', read whole, and only after "audit(".
void check_record_serial(std::string_view text)
{
    unsigned long long serial = record_serial(text);
    std::size_t colon = text.find(':');
    std::size_t close = text.find(')');
    bool stamped = text.substr(0, 6) == "audit(" && colon != std::string_view::npos &&
                   close != std::string_view::npos && colon < close;
    std::string_view digits = stamped ? text.substr(colon + 1, close - colon - 1) : "";
    bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (serial != 0)
        check(stamped && all_digits);
    if (!all_digits || digits.size() > 19)
        return;  // nothing to compare with, or a number that may not fit
    unsigned long long expected = 0;
    for (char c : digits)
        expected = expected * 10 + static_cast<unsigned long long>(c - '0');
    check(serial == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::uint8_t selector = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view key;
    if (selector < known_key_count) {
        key = known_keys[selector];
    } else {
        std::size_t key_size = selector % 12;
        if (key_size > input.size())
            key_size = input.size();
        key = input.substr(0, key_size);
        input.remove_prefix(key_size);
    }

    // The decoders get a heap copy of the text exactly as long as the text,
    // not zero-terminated, so that any read past its end is caught.
    auto* copy = static_cast<char*>(std::malloc(input.size()));
    if (copy == nullptr && !input.empty())
        return 0;
    if (!input.empty())
        std::memcpy(copy, input.data(), input.size());
    std::string_view text(copy, input.size());

    check_field_value(key, text);
    check_trailing_field_value(key, text);
    check_plain_field(key, text);
    check_record_serial(text);

    std::free(copy);
    return 0;
}
