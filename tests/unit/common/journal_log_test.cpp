// The size a field takes in a journal entry by the native protocol, which
// bounds the entries the log sends: NAME=VALUE and a newline, or, for a
// value holding a newline, NAME, a newline, the length as 64-bit little
// endian, the value and a newline. The bytes on the socket are checked in
// tests/log, against a journal socket of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "common/journal_log.h"

namespace {

struct size_case {
    const char* name;
    std::string field;
    std::size_t size;
};

void PrintTo(const size_case& c, std::ostream* out)
{
    *out << c.name;
}

class journal_field_size_of : public ::testing::TestWithParam<size_case> {};

TEST_P(journal_field_size_of, field)
{
    EXPECT_EQ(journal_field_size(GetParam().field), GetParam().size);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    forms, journal_field_size_of,
    ::testing::Values(size_case{"plain", "QUILLWARD_PATH=/data/x", 23},
                      size_case{"empty", "QUILLWARD_PATH=", 16},
                      size_case{"equals_sign_and_escapes_kept", "QUILLWARD_PATH=/d/a=b\\x0A", 26},
                      size_case{"newline_in_binary_form", "QUILLWARD_PATH=a\nb", 14 + 1 + 8 + 3 + 1},
                      size_case{"zero_byte_counted", "QUILLWARD_PATH=a\n\0"s, 14 + 1 + 8 + 3 + 1}),
    case_name());

TEST(journal_entry_fields, too_many_or_too_large_never_sent)
{
    journal_sender sender;
    std::string large = "MESSAGE=" + std::string(journal_entry_capacity, 'x');
    iovec field = {large.data(), large.size()};
    EXPECT_FALSE(send_journal_entry(sender, &field, 1, journal_field_size(large))) << "an entry too large is never sent";
    iovec none = {nullptr, 0};
    EXPECT_FALSE(send_journal_entry(sender, &none, 0, 0));
    EXPECT_FALSE(send_journal_entry(sender, &field, journal_most_fields + 1, 1));
}

}  // namespace
