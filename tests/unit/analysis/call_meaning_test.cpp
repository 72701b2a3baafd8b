// What a call may have written, from its system-call record (and openat2's
// record of its flags): a table of calls and flag sets against what each
// does to a file it creates and to an existing file it names. The kernel's
// permission filter audits a call by its raw flags; the file is written only
// by the flags the kernel acts on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>

#include <optional>
#include <ostream>
#include <string>

#include "analysis/call_meaning.h"
#include "analysis/watched_roots.h"
#include "audit/abi/abi.h"
#include "case_name.h"
#include "records.h"

namespace {

// What a call does to a file, as one word: "none", "created", "opened" or
// "truncated"; "unknown" when its records do not say.
struct meaning_case {
    const char* name;
    std::string syscall_record;
    std::optional<std::string> openat2_record;  // its flags, when it is openat2
    const char* new_file;       // a file its CREATE record names
    const char* existing_file;  // an existing file its NORMAL record names
};

void PrintTo(const meaning_case& c, std::ostream* out)
{
    *out << c.name;
}

std::string openat_with(unsigned long flags, bool success = true)
{
    return syscall_text(call{.a2 = hex(flags), .success = success});
}

#ifdef __NR_open
std::string open_with(unsigned long flags)
{
    // a2 is the mode for open, never its flags.
    return syscall_text(call{.number = __NR_open, .a1 = hex(flags), .a2 = hex(O_TRUNC | O_WRONLY)});
}
#endif

std::string call_number(long number)
{
    return syscall_text(call{.number = number, .a1 = "0", .a2 = "0"});
}

// The record of a program of `abi`, by its own numbering.
std::string of_abi(const syscall_abi& abi, long number)
{
    std::string text = call_number(number);
    text.replace(text.find("arch=c000003e"), 13, "arch=" + hex(abi.arch));
    return text;
}

std::string openat2_record(const char* octal_flags)
{
    return stamp + "oflag=" + octal_flags + " mode=0600 resolve=0x0";
}

const std::string openat2_call = syscall_text(call{.number = 437, .a2 = "7ffc0e00"});

const char* new_file_meaning(const call_writes& writes)
{
    if (!writes.known)
        return "unknown";
    return writes.creates ? "created" : "none";
}

const char* existing_file_meaning(const call_writes& writes)
{
    if (!writes.known)
        return "unknown";
    if (!writes.writes_existing)
        return "none";
    return writes.existing == write_kind::truncated ? "truncated" : "opened";
}

class call_meaning : public ::testing::TestWithParam<meaning_case> {};

TEST_P(call_meaning, may_write)
{
    const meaning_case& c = GetParam();
    field_reader fields{c.syscall_record};
    call_writes writes = writes_of_call(fields);
    if (c.openat2_record)
        openat2_flags_came(writes, *c.openat2_record);
    EXPECT_STREQ(new_file_meaning(writes), c.new_file);
    EXPECT_STREQ(existing_file_meaning(writes), c.existing_file);
    // The process ids and names are read after the arguments, with the same reader.
    EXPECT_EQ(plain_field("pid=", fields), "412");
}

const meaning_case meaning_cases[] = {
    // openat: the access mode, O_TRUNC and O_CREAT as the kernel acts on them.
    {"openat_write_only", openat_with(O_WRONLY), {}, "none", "opened"},
    {"openat_read_write", openat_with(O_RDWR), {}, "none", "opened"},
    {"openat_append", openat_with(O_WRONLY | O_APPEND), {}, "none", "opened"},
    {"openat_read_only", openat_with(O_RDONLY), {}, "none", "none"},
    // Linux truncates with O_RDONLY|O_TRUNC when the caller may write the file.
    {"openat_read_only_truncating", openat_with(O_RDONLY | O_TRUNC), {}, "none", "truncated"},
    {"openat_read_only_creating", openat_with(O_RDONLY | O_CREAT), {}, "created", "none"},
    {"openat_creating_truncating", openat_with(O_WRONLY | O_CREAT | O_TRUNC), {}, "created",
     "truncated"},
    {"openat_exclusive_create", openat_with(O_WRONLY | O_CREAT | O_EXCL), {}, "created", "opened"},
    // Access mode 3 opens for neither reading nor writing (ioctl only).
    {"openat_access_mode_3", openat_with(3), {}, "none", "none"},
    {"openat_access_mode_3_truncating", openat_with(3 | O_TRUNC), {}, "none", "truncated"},
    // O_PATH: every flag but O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC is dropped.
    {"openat_path_write_truncate", openat_with(O_PATH | O_WRONLY | O_TRUNC), {}, "none", "none"},
    {"openat_path_create_read_write", openat_with(O_PATH | O_CREAT | O_RDWR | O_TRUNC), {}, "none",
     "none"},
    {"openat_path_alone", openat_with(O_PATH | O_CLOEXEC), {}, "none", "none"},
    {"openat_unnamed_file", openat_with(O_TMPFILE | O_WRONLY), {}, "none", "none"},
    {"openat_failed", openat_with(O_WRONLY | O_CREAT | O_TRUNC, false), {}, "none", "none"},
    // open and openat take an int: bits above it are not flags.
    {"openat_bits_above_the_int", syscall_text(call{.a2 = "ffffffff00000000"}), {}, "none", "none"},
    {"openat_write_with_bits_above_the_int", syscall_text(call{.a2 = "ffffffff00000001"}), {},
     "none", "opened"},
    {"openat_flags_unreadable", syscall_text(call{.a2 = "zz"}), {}, "unknown", "unknown"},
#ifdef __NR_open
    {"open_flags_in_a1", open_with(O_RDONLY), {}, "none", "none"},
    {"open_path_write_truncate", open_with(O_PATH | O_WRONLY | O_TRUNC), {}, "none", "none"},
    {"open_read_only_truncating", open_with(O_RDONLY | O_TRUNC), {}, "none", "truncated"},
    {"open_creating", open_with(O_WRONLY | O_CREAT), {}, "created", "opened"},
#endif
    // creat is open(O_CREAT|O_WRONLY|O_TRUNC); the truncates shorten or extend.
#ifdef __NR_creat
    {"creat", call_number(__NR_creat), {}, "created", "truncated"},
#endif
#ifdef __NR_truncate
    {"truncate", call_number(__NR_truncate), {}, "none", "truncated"},
#endif
    {"ftruncate", call_number(__NR_ftruncate), {}, "none", "truncated"},
    // openat2: the flags come in their own record; without it nothing is known.
    {"openat2_write_truncate", openat2_call, openat2_record("01001"), "none", "truncated"},
    {"openat2_read_only", openat2_call, openat2_record("0"), "none", "none"},
    {"openat2_read_only_creating", openat2_call, openat2_record("0100"), "created", "none"},
    {"openat2_path", openat2_call, openat2_record("010000000"), "none", "none"},
    {"openat2_unnamed_file", openat2_call, openat2_record("020200002"), "none", "none"},
    {"openat2_flags_record_lost", openat2_call, {}, "unknown", "unknown"},
    {"openat2_flags_unreadable", openat2_call, openat2_record("zz"), "unknown", "unknown"},
    {"openat2_failed", syscall_text(call{.number = 437, .success = false}),
     openat2_record("01101"), "none", "none"},
    // Calls the kernel sends because something else made them auditable.
    {"unwatched_call", call_number(__NR_unlinkat), {}, "none", "none"},
    {"no_call_number", stamp + "arch=c000003e success=yes a1=1 pid=412", {}, "unknown", "unknown"},
    {"no_success_field",
     stamp + "arch=c000003e syscall=" + std::to_string(__NR_openat) + " a2=1 pid=412", {},
     "unknown", "unknown"},
};

INSTANTIATE_TEST_SUITE_P(flags, call_meaning, ::testing::ValuesIn(meaning_cases), case_name());

// The 32-bit ABI's calls by its own numbers, the 64-bit-offset truncates
// among them.
TEST(call_meaning_of_other_abi, each_watched_call)
{
    for (const syscall_abi* abi : {abi_i386, &abi_arm}) {
        if (abi == nullptr)
            continue;
        SCOPED_TRACE(abi->name);
        const watched_numbers& n = abi->numbers;
        struct {
            int number;
            const char* new_file;
            const char* existing_file;
        } calls[] = {{n.creat, "created", "truncated"},
                     {n.truncate, "none", "truncated"},
                     {n.ftruncate, "none", "truncated"},
                     {n.truncate64, "none", "truncated"},
                     {n.ftruncate64, "none", "truncated"}};
        for (const auto& c : calls) {
            if (c.number < 0)
                continue;
            std::string record = of_abi(*abi, c.number);
            field_reader fields{record};
            call_writes writes = writes_of_call(fields);
            EXPECT_STREQ(new_file_meaning(writes), c.new_file) << c.number;
            EXPECT_STREQ(existing_file_meaning(writes), c.existing_file) << c.number;
        }
    }
}

// Below a watched directory, lexically and component by component.
struct root_case {
    const char* name;
    const char* path;
    bool below;
};

void PrintTo(const root_case& c, std::ostream* out)
{
    *out << c.name;
}

class below_roots : public ::testing::TestWithParam<root_case> {};

const char* const two_roots[] = {"/var/lib/app", "/etc"};

TEST_P(below_roots, component_by_component)
{
    EXPECT_EQ(below_a_root(two_roots, 2, GetParam().path), GetParam().below);
}

const root_case root_cases[] = {
    {"below", "/var/lib/app/conf", true},
    {"deep_below", "/var/lib/app/a/b/c", true},
    {"the_root_itself", "/var/lib/app", true},
    {"the_other_root", "/etc/passwd", true},
    {"prefix_of_a_component", "/var/lib/apple/conf", false},
    {"longer_component", "/etcetera", false},
    {"above", "/var/lib", false},
    {"elsewhere", "/tmp/x", false},
    {"relative", "var/lib/app/conf", false},
    {"empty", "", false},
    {"doubled_slashes", "//var//lib/app//conf", true},
    {"dots", "/var/./lib/app/./conf", true},
    {"dot_dot_within", "/var/lib/app/a/../conf", true},
    {"dot_dot_out", "/var/lib/app/../other/conf", false},
    {"dot_dot_out_and_back", "/var/lib/app/../app/conf", true},
    {"dot_dot_above_slash", "/../../etc/x", true},
    {"detour_outside", "/tmp/../var/lib/app/x", true},
    {"wrong_component_then_back", "/var/lib/x/../app/y", true},
    {"out_by_more_dot_dots", "/var/lib/app/a/../../x", false},
};

INSTANTIATE_TEST_SUITE_P(paths, below_roots, ::testing::ValuesIn(root_cases), case_name());

// A name not verified, placed by its text alone: relative to the working
// directory as if joined to it.
struct joined_case {
    const char* name;
    const char* base;
    const char* path;
    bool below;
};

void PrintTo(const joined_case& c, std::ostream* out)
{
    *out << c.name;
}

class joined_below_roots : public ::testing::TestWithParam<joined_case> {};

TEST_P(joined_below_roots, as_if_joined)
{
    const joined_case& c = GetParam();
    EXPECT_EQ(joined_below_a_root(two_roots, 2, c.base, c.path), c.below);
}

const joined_case joined_cases[] = {
    {"relative_below", "/var/lib/app", "conf", true},
    {"relative_deeper", "/var/lib", "app/sub/conf", true},
    {"relative_in_the_root_itself", "/var/lib/app", ".", true},
    {"relative_out_by_dot_dot", "/var/lib/app", "../other", false},
    {"relative_out_and_back", "/var/lib/app", "../app/x", true},
    {"base_elsewhere", "/tmp", "conf", false},
    {"base_prefix_of_a_component", "/var/lib/apple", "conf", false},
    {"absolute_name_ignores_the_base", "/tmp", "/etc/x", true},
    {"absolute_name_outside", "/etc", "/tmp/x", false},
    {"no_base", "", "conf", false},
    {"base_not_written_by_the_kernel", "<too_long>", "conf", false},
    {"empty_name", "/etc", "", false},
};

INSTANTIATE_TEST_SUITE_P(names, joined_below_roots, ::testing::ValuesIn(joined_cases), case_name());

TEST(below_roots_edges, slash_holds_everything_and_no_root_nothing)
{
    const char* const slash[] = {"/"};
    EXPECT_TRUE(below_a_root(slash, 1, "/any/path"));
    EXPECT_TRUE(below_a_root(slash, 1, "/"));
    EXPECT_FALSE(below_a_root(slash, 1, "relative"));
    EXPECT_FALSE(below_a_root(nullptr, 0, "/any/path"));
    // A path far longer than PATH_MAX costs no buffer.
    std::string long_path = "/var/lib/app";
    for (int i = 0; i < 5000; ++i)
        long_path += "/d/..";
    EXPECT_TRUE(below_a_root(two_roots, 2, long_path + "/f"));
    EXPECT_FALSE(below_a_root(two_roots, 2, long_path + "/../x"));
}

}  // namespace
