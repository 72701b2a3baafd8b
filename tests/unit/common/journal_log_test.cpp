// The journal's native protocol: each field NAME=VALUE and a newline, or, for
// a value holding a newline, NAME, a newline, the length as 64-bit little
// endian, the value and a newline.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "case_name.h"
#include "common/journal_log.h"

namespace {

struct entry_case {
    const char* name;
    std::string value;
    std::string bytes;  // what the field adds to the entry
};

void PrintTo(const entry_case& c, std::ostream* out)
{
    *out << c.name;
}

class journal_field : public ::testing::TestWithParam<entry_case> {};

TEST_P(journal_field, bytes)
{
    auto entry = std::make_unique<journal_entry>();
    entry_clear(*entry);
    entry_add(*entry, "QUILLWARD_PATH", GetParam().value);
    EXPECT_FALSE(entry->cut);
    EXPECT_EQ(std::string(entry->data, entry->used), GetParam().bytes);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    forms, journal_field,
    ::testing::Values(
        entry_case{"plain", "/data/x", "QUILLWARD_PATH=/data/x\n"},
        entry_case{"empty", "", "QUILLWARD_PATH=\n"},
        entry_case{"equals_sign_and_escapes_kept", "/d/a=b\\x0A", "QUILLWARD_PATH=/d/a=b\\x0A\n"},
        entry_case{"newline_in_binary_form", "a\nb",
                   "QUILLWARD_PATH\n\x03\0\0\0\0\0\0\0a\nb\n"s},
        entry_case{"zero_byte_counted", "a\n\0"s, "QUILLWARD_PATH\n\x03\0\0\0\0\0\0\0a\n\0\n"s}),
    case_name());

TEST(journal_entry_fields, follow_each_other)
{
    auto entry = std::make_unique<journal_entry>();
    entry_clear(*entry);
    entry_add(*entry, "MESSAGE", "sh: 'x' modified");
    entry_add(*entry, "PRIORITY", "2");
    EXPECT_EQ(std::string(entry->data, entry->used), "MESSAGE=sh: 'x' modified\nPRIORITY=2\n");
}

TEST(journal_entry_fields, one_too_large_cuts_the_entry)
{
    auto entry = std::make_unique<journal_entry>();
    entry_clear(*entry);
    entry_add(*entry, "MESSAGE", std::string(journal_entry::capacity, 'x'));
    EXPECT_TRUE(entry->cut);
    EXPECT_FALSE(send_journal_entry(*entry)) << "a cut entry is never sent";
    entry_clear(*entry);
    EXPECT_FALSE(entry->cut);
}

}  // namespace
