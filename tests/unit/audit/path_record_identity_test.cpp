// The identity (device and inode) and the type a PATH record gives its
// file: the fields as the kernel writes them, and the malformed ones, which
// give none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <ostream>
#include <string>

#include "audit/record_fields.h"
#include "case_name.h"

namespace {

// Checks what is read from the text of a PATH record, in two table-driven suites. The first passes
// a whole record string to path_record_identity and compares all three members of the result. The
// second puts one field_reader through identity, file type and nametype in turn, so each read
// starts where the one before left the reader.
struct identity_case {
    const char* name;
    std::string record;
    // Empty braces in the table mean nothing is known; device and inode are compared too, so a
    // half-read record must not leak its good half.
    file_identity expected;
};

// GoogleTest finds this by argument-dependent lookup and shows a failing case by its name instead
// of its raw bytes.
void PrintTo(const identity_case& c, std::ostream* out)
{
    *out << c.name;
}

class path_record_identities : public ::testing::TestWithParam<identity_case> {};

TEST_P(path_record_identities, from_record)
{
    const identity_case& c = GetParam();
    file_identity got = path_record_identity(c.record);
    EXPECT_EQ(got.known, c.expected.known);
    EXPECT_EQ(got.device, c.expected.device);
    EXPECT_EQ(got.inode, c.expected.inode);
}

// Defined ahead of the table, which is built from both strings during the same in-order
// initialization of this file.
const std::string stamp = "audit(1797960146.594:3141): item=1 name=\"sub/../f\" ";
const std::string rest = " mode=0100644 ouid=0 ogid=0 rdev=00:00 nametype=CREATE cap_fp=0";

// Device numbers are hexadecimal: 103:1a is major 259, minor 26. The inode there is the largest
// 64-bit value, so a signed or narrower parse would fail.
const identity_case identity_cases[] = {
    {"quoted_name", stamp + "inode=1234 dev=fe:00" + rest, {makedev(0xfe, 0), 1234, true}},
    {"wide_numbers", stamp + "inode=18446744073709551615 dev=103:1a" + rest,
     {makedev(0x103, 0x1a), 18446744073709551615ull, true}},
    {"hex_name", "audit(1.2:3): item=0 name=2F746D70 inode=7 dev=08:01 mode=040755",
     {makedev(8, 1), 7, true}},
    {"no_inode", stamp + "dev=fe:00" + rest, {}},
    {"no_device", stamp + "inode=1234" + rest, {}},
    {"only_rdev", stamp + "inode=1234 r" + rest.substr(1), {}},
    {"device_without_colon", stamp + "inode=1234 dev=fe00" + rest, {}},
    {"device_not_hex", stamp + "inode=1234 dev=zz:00" + rest, {}},
    {"inode_not_decimal", stamp + "inode=12a4 dev=fe:00" + rest, {}},
    {"negative_inode", stamp + "inode=-1 dev=fe:00" + rest, {}},
};

INSTANTIATE_TEST_SUITE_P(records, path_record_identities, ::testing::ValuesIn(identity_cases),
                         case_name());

struct file_type_case {
    const char* name;
    // Brings its own leading space; an empty string leaves the field out altogether.
    std::string mode_field;  // what stands between dev= and ouid=
    unsigned expected;
};

void PrintTo(const file_type_case& c, std::ostream* out)
{
    *out << c.name;
}

class path_record_file_types : public ::testing::TestWithParam<file_type_case> {};

TEST_P(path_record_file_types, from_record_after_its_identity)
{
    const file_type_case& c = GetParam();
    const std::string record = stamp + "inode=1234 dev=00:05" + c.mode_field +
                               " ouid=0 ogid=0 rdev=01:03 nametype=NORMAL cap_fp=0";
    field_reader fields{record};
    EXPECT_TRUE(path_record_identity(fields).known);
    EXPECT_EQ(path_record_file_type(fields), c.expected);
    // Holds for the missing and malformed modes too: a failed mode read must not use up the fields
    // behind it.
    EXPECT_EQ(plain_field("nametype=", fields), "NORMAL") << "read on after the mode";
}

// Only the file type bits count: 0104755 masked with S_IFMT (0170000) leaves 0100000, S_IFREG,
// while 0644 leaves 0.
const file_type_case file_type_cases[] = {
    {"regular", " mode=0100644", S_IFREG},
    {"regular_setuid", " mode=0104755", S_IFREG},
    {"character_device", " mode=020666", S_IFCHR},
    {"block_device", " mode=060660", S_IFBLK},
    {"fifo", " mode=010600", S_IFIFO},
    {"socket", " mode=0140777", S_IFSOCK},
    {"directory", " mode=040755", S_IFDIR},
    {"symbolic_link", " mode=0120777", S_IFLNK},
    {"no_mode", "", 0},
    {"not_octal", " mode=0100694", 0},
    {"hex_looking", " mode=0x81a4", 0},
    {"empty", " mode=", 0},
    {"negative", " mode=-0100644", 0},
    {"permissions_only", " mode=0644", 0},
    {"wider_than_a_mode", " mode=777777777777777777777777", 0},
};

INSTANTIATE_TEST_SUITE_P(records, path_record_file_types, ::testing::ValuesIn(file_type_cases),
                         case_name());

}  // namespace
