// Tying the records of one call together: the process name from the system-call
// record, the working directory and the parent directory, then one write event
// per path record of a written file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/call_table.h"
#include "analysis/complaints.h"
#include "analysis/correlation.h"
#include "analysis_fixture.h"
#include "case_name.h"
#include "analysis/unfinished_calls.h"
#include "records.h"
#include "scratch_directory.h"

namespace {

struct record {
    int type;
    std::string text;
};

// Hands the records to the analysis one after the other, as the audit
// source does.
void feed(write_analysis& analysis, const std::vector<record>& records)
{
    for (const record& r : records)
        handle_audit_record(analysis, r.type, r.text);
}

record sys(const call& c = {})
{
    return {AUDIT_SYSCALL, syscall_text(c)};
}

record sys_comm(const std::string& comm)
{
    call c;
    c.comm_field = in_quotes(comm);
    return sys(c);
}

record parent(const std::string& name_field)
{
    return {AUDIT_PATH, path_text(name_field, "PARENT")};
}

record create(const std::string& name_field)
{
    return {AUDIT_PATH, path_text(name_field, "CREATE")};
}

record normal(const std::string& name_field)
{
    return {AUDIT_PATH, path_text(name_field, "NORMAL")};
}

record cwd(const std::string& value_field)
{
    return {AUDIT_CWD, cwd_text(value_field)};
}

// The same record, stamped with another event's serial.
record of_event(int serial, record r)
{
    r.text.replace(0, stamp.size(), "audit(1797960146.594:" + std::to_string(serial) + "): ");
    return r;
}

// The end-of-event record of the stamp's own event.
record end_of_event()
{
    return {AUDIT_EOE, end_of_event_text()};
}

// The end-of-event record that closes the records of `serial`.
record end_of(int serial)
{
    return of_event(serial, {AUDIT_EOE, std::string(stamp)});
}

struct expected_event {
    std::string comm;
    std::string path;
    bool created;
    // A name no path could be verified for (these records carry no
    // identities): the working directory named beside it, "" for none.
    std::optional<std::string> unverified = std::nullopt;
};

// The line of an expected event.
std::string expected_line(const expected_event& e)
{
    std::string line = complaint(e.comm, e.path, e.created);
    if (e.unverified) {
        line.insert(line.size() - 1, std::string(UNVERIFIED_MARK) +
                                         (e.unverified->empty() ? "" : "; working directory '" +
                                                                           *e.unverified + "'") +
                                         ")");
    }
    return line;
}

struct correlation_case {
    const char* name;
    std::vector<record> records;
    std::vector<expected_event> events;
};

void PrintTo(const correlation_case& c, std::ostream* out)
{
    *out << c.name;
}

class correlation : public analysis_test, public ::testing::WithParamInterface<correlation_case> {};

TEST_P(correlation, events)
{
    feed(analysis, GetParam().records);
    pass_on_calls_in_flight(analysis);  // most cases leave out the calls' last records
    std::vector<std::string> expected;
    for (const expected_event& e : GetParam().events)
        expected.push_back(expected_line(e));
    EXPECT_EQ(report_texts(), expected);
}

call failed_call()
{
    call c;
    c.comm_field = "\"lock\"";
    c.success = false;
    c.a2 = hex(O_WRONLY | O_CREAT | O_EXCL);
    return c;
}

call tmpfile_openat()
{
    call c;
    c.comm_field = "\"writer\"";
    c.number = __NR_openat;
    c.a2 = hex(O_TMPFILE | O_WRONLY);
    return c;
}

call plain_openat()
{
    call c;
    c.comm_field = "\"writer\"";
    c.number = __NR_openat;
    c.a1 = hex(O_TMPFILE | O_WRONLY);  // a path pointer for openat, never its flags
    c.a2 = hex(O_WRONLY | O_CREAT);
    return c;
}

#ifdef __NR_open
call tmpfile_open()
{
    call c;
    c.comm_field = "\"writer\"";
    c.number = __NR_open;
    c.a1 = hex(O_TMPFILE | O_RDWR);
    c.a2 = "1b6";
    return c;
}

call plain_open()
{
    call c;
    c.comm_field = "\"writer\"";
    c.number = __NR_open;
    c.a1 = hex(O_WRONLY | O_CREAT | O_TRUNC);
    c.a2 = hex(O_TMPFILE);  // the mode for open, never its flags
    return c;
}
#endif

// The system-call record of a program of another ABI (arch= in hex).
record of_arch(const char* arch, record r)
{
    std::size_t at = r.text.find("arch=c000003e");
    if (at != std::string::npos)
        r.text.replace(at, 13, std::string("arch=") + arch);
    return r;
}

// openat2's own record: its flags (octal), which the system-call record's
// arguments do not hold.
record openat2_flags(const char* octal_flags)
{
    return {AUDIT_OPENAT2, stamp + "oflag=" + octal_flags + " mode=0600 resolve=0x0"};
}

call openat2_call()
{
    call c;
    c.comm_field = "\"writer\"";
    c.number = 437;  // openat2 in every ABI
    c.a2 = "7ffc0e00";  // the address of its struct open_how
    return c;
}

const correlation_case cases[] = {
    // The kernel's plain sequences.
    {"absolute_parent_and_name",
     {sys_comm("cp"), parent("\"/data/\""), create("\"/data/new.txt\"")},
     {{"cp", "/data/new.txt", true}}},
    // A name whose path cannot be verified is named as the records give it,
    // never joined to a directory it may not be relative to.
    {"relative_name_not_joined_to_its_parent_name",
     {sys_comm("app"), parent("\"/data\""), create("\"new.txt\"")},
     {}},
    // A relative name that nothing places (no working directory, no
    // absolute parent) lies below no watched directory.
    {"relative_name_without_parent_is_placed_nowhere",
     {sys_comm("app"), normal("\"conf\"")},
     {}},
    {"relative_parent_without_working_directory_is_placed_nowhere",
     {sys_comm("cp"), parent("\"sub/\""), create("\"sub/x\"")},
     {}},
    {"null_name_consumes_parent",
     {sys_comm("app"), parent("\"/data\""), normal("(null)"), create("\"new.txt\"")},
     {}},
    {"null_parent_places_nothing",
     {sys_comm("app"), parent("(null)"), create("\"new.txt\"")},
     {}},
    {"unclean_absolute_name_kept_and_marked",
     {sys_comm("app"), normal("\"/data/../etc/x\"")},
     {{"app", "/data/../etc/x", false, ""}}},
    {"nothing_before_any_system_call_record",
     {normal("\"/data/x\"")},
     {}},
    {"unknown_when_comm_unusable",
     {sys(call{.comm_field = "\"a b\""}), normal("\"/data/x\"")},
     {{"unknown", "/data/x", false}}},
    {"parent_consumed_by_each_path_record",
     {sys_comm("mv"), parent("\"/data\""), create("\"a\""), create("\"b\"")},
     {}},
    {"hex_name",
     {sys_comm("sh"), create("2F646174612F610A62")},
     {{"sh", "/data/a\\x0Ab", true}}},
    // Every ABI the kernel runs, each by its own numbering.
    {"i386_open_by_its_own_number",
     {of_arch("40000003", sys(call{.comm_field = "\"busybox\"", .number = 5, .a1 = "8241"})),
      normal("\"/data/x\"")},
     {{"busybox", "/data/x", false}}},
    {"arm_creat_by_its_own_number",
     {of_arch("40000028", sys(call{.comm_field = "\"app\"", .number = 8})), create("\"/data/c\"")},
     {{"app", "/data/c", true}}},
    {"aarch64_number_of_an_unwatched_call",
     {of_arch("c00000b7", sys(call{.comm_field = "\"app\"", .number = 5})), create("\"/data/c\"")},
     {}},
    {"i386_unnamed_file_by_open",
     {of_arch("40000003",
              sys(call{.comm_field = "\"busybox\"", .number = 5, .a1 = hex(O_TMPFILE | O_RDWR)})),
      normal("\"/data\"")},
     {}},
    // openat2: the flags come in their own record.
    {"openat2_written_file",
     {sys(openat2_call()), openat2_flags("01101"), create("\"/data/two\"")},
     {{"writer", "/data/two", true}}},
    {"openat2_unnamed_file",
     {sys(openat2_call()), openat2_flags("020200002"), normal("\"/data\"")},
     {}},
    {"hex_comm",
     {sys(call{.comm_field = "7368"}), create("\"/data/x\"")},
     {{"sh", "/data/x", true}}},
    {"other_record_types_ignored",
     {sys_comm("sh"), parent("\"/data\""),
      {AUDIT_PROCTITLE, stamp + "proctitle=\"x\" name=\"/y\" nametype=NORMAL "},
      {AUDIT_PROCTITLE, "proctitle=7368"}, {AUDIT_CONFIG_CHANGE, stamp + "cwd=\"/elsewhere\""},
      create("\"x\"")},
     {}},  // a relative name placed by no working directory of its own
    {"unterminated_comm_gives_unknown",
     {{AUDIT_SYSCALL, stamp + "arch=c000003e syscall=" + std::to_string(__NR_openat) +
                          " success=yes exit=3 a0=ffffff9c a1=7ffc0de0 a2=1 comm=\"q"},
      normal("\"/data/a\"")},
     {{"unknown", "/data/a", false}}},
    {"system_call_record_without_its_call_gives_nothing",
     {{AUDIT_SYSCALL, stamp + "success=yes comm=\"q\""}, normal("\"/data/a\"")},
     {}},
    {"name_field_ending_the_record_gives_no_event",
     {sys_comm("sh"), {AUDIT_PATH, stamp + "nametype=NORMAL name=\"/data/b\""},
      {AUDIT_PATH, stamp + "nametype=NORMAL name=\"/data/b\" x=1"}},
     {{"sh", "/data/b", false}}},
    {"comm_kept_until_next_system_call_record",
     {sys_comm("a"), create("\"/d/1\""), create("\"/d/2\""), sys_comm("b"), create("\"/d/3\"")},
     {{"a", "/d/1", true}, {"a", "/d/2", true}, {"b", "/d/3", true}}},

    // The working directory of the call, named beside a name not verified.
    {"cwd_named_beside_name_without_directory_part",
     {sys_comm("sh"), cwd("\"/data\""), parent("\"/data\""), create("\"new.txt\"")},
     {{"sh", "new.txt", true, "/data"}}},
    // Beyond the room a call has for its texts, they are kept on the heap.
    {"texts_beyond_the_call_room",
     {sys_comm("sh"), cwd("\"/" + std::string(200, 'd') + "\""),
      parent("\"/" + std::string(200, 'd') + "\""), create("\"" + std::string(150, 'n') + "\"")},
     {{"sh", std::string(150, 'n'), true, "/" + std::string(200, 'd')}}},
    {"cwd_named_beside_name_with_directory_part",
     {sys_comm("cp"), cwd("\"/data\""), parent("\"sub/\""), create("\"sub/x\"")},
     {{"cp", "sub/x", true, "/data"}}},
    {"cwd_named_without_parent_record",
     {sys_comm("truncate"), cwd("\"/data\""), normal("\"conf\"")},
     {{"truncate", "conf", false, "/data"}}},
    {"cwd_root",
     {sys_comm("sh"), cwd("\"/\""), normal("\"conf\"")},
     {{"sh", "conf", false, "/"}}},
    {"absolute_name_unchanged_by_cwd",
     {sys_comm("cp"), cwd("\"/elsewhere\""), parent("\"/data/\""), create("\"/data/new.txt\"")},
     {{"cp", "/data/new.txt", true}}},
    {"hex_cwd_at_end_of_its_record",
     {sys_comm("sh"), cwd("2F6461746120646972"), create("\"x\"")},
     {{"sh", "x", true, "/data dir"}}},
    {"cwd_belongs_to_one_call",
     {sys_comm("a"), cwd("\"/data\""), normal("\"x\""), sys_comm("b"), normal("\"y\"")},
     {{"a", "x", false, "/data"}}},

    // Calls that wrote no named file.
    {"failed_call_gives_no_event",
     {sys(failed_call()), cwd("\"/data\""), parent("\"/data\""), create("\"lock\"")},
     {}},
    {"failed_call_does_not_outlive_itself",
     {sys(failed_call()), normal("\"/data/lock\""), sys_comm("sh"), normal("\"/data/lock\"")},
     {{"sh", "/data/lock", false}}},
    {"failed_call_consumes_parent",
     {sys(failed_call()), parent("\"/data\""), create("\"lock\""), create("\"x\"")},
     {}},
    {"tmpfile_by_openat_flags",
     {sys(tmpfile_openat()), cwd("\"/data\""), normal("\"/data\"")},
     {}},
    {"openat_judged_by_its_third_argument",
     {sys(plain_openat()), cwd("\"/data\""), parent("\"/data\""), create("\"new\"")},
     {{"writer", "new", true, "/data"}}},
    {"tmpfile_does_not_outlive_its_call",
     {sys(tmpfile_openat()), normal("\"/data\""), sys_comm("sh"), normal("\"/data/y\"")},
     {{"sh", "/data/y", false}}},
    {"unwatched_call_gives_no_event",
     {sys(call{.comm_field = "\"rmdir\"", .number = __NR_unlinkat}), parent("\"/data\""), normal("\"d\"")},
     {}},
    {"each_watched_call_gives_events",
     {sys(call{.comm_field = "\"a\"", .number = __NR_truncate}), normal("\"/d/t\""),
      sys(call{.comm_field = "\"b\"", .number = __NR_ftruncate}), normal("\"/d/f\"")},
     {{"a", "/d/t", false}, {"b", "/d/f", false}}},

    // The end-of-event record closes its call.
    {"whole_kernel_sequence",
     {of_event(1, sys_comm("cp")), of_event(1, cwd("\"/data\"")), of_event(1, parent("\"sub/\"")),
      of_event(1, create("\"sub/x\"")), end_of(1)},
     {{"cp", "sub/x", true, "/data"}}},
    {"records_after_the_end_of_their_event_begin_a_new_call",
     {of_event(1, sys_comm("a")), of_event(1, cwd("\"/data\"")), end_of(1), of_event(1, normal("\"x\""))},
     {}},
    {"end_of_another_event_leaves_the_call_alone",
     {of_event(1, sys_comm("a")), of_event(2, sys_comm("b")), of_event(1, cwd("\"/one\"")), end_of(2),
      of_event(1, normal("\"x\"")), end_of(1)},
     {{"a", "x", false, "/one"}}},
    {"end_of_event_without_stamp_ends_nothing",
     {sys_comm("a"), {AUDIT_EOE, ""}, normal("\"/data/x\"")},
     {{"a", "/data/x", false}}},
    {"ended_failed_call_leaves_the_next_call_alone",
     {of_event(1, sys(failed_call())), of_event(1, parent("\"/data\"")), of_event(1, create("\"lock\"")),
      end_of(1), of_event(2, sys_comm("sh")), of_event(2, normal("\"/data/lock\"")), end_of(2)},
     {{"sh", "/data/lock", false}}},

    // Calls made at the same time on other processors: their records come
    // interleaved and are tied by their event serial.
    {"interleaved_calls_keep_their_own_records",
     {of_event(1, sys_comm("a")), of_event(2, sys_comm("b")), of_event(1, cwd("\"/one\"")),
      of_event(2, cwd("\"/two\"")), of_event(1, parent("\"/one\"")), of_event(2, normal("\"y\"")),
      end_of(2), of_event(1, create("\"x\"")), end_of(1)},
     {{"b", "y", false, "/two"}, {"a", "x", true, "/one"}}},
    {"interleaved_failed_call_keeps_its_failure",
     {of_event(1, sys(failed_call())), of_event(2, sys_comm("b")), of_event(1, normal("\"/d/lock\"")),
      of_event(2, normal("\"/d/y\""))},
     {{"b", "/d/y", false}}},
    // Records the kernel dropped under overload.
    {"lost_system_call_record_gives_nothing_not_the_call_before",
     {of_event(1, sys_comm("a")), of_event(1, cwd("\"/data\"")), of_event(1, normal("\"x\"")),
      of_event(2, cwd("\"/elsewhere\"")), of_event(2, normal("\"y\"")),
      of_event(3, sys_comm("c")), of_event(3, normal("\"/data/z\""))},
     {{"a", "x", false, "/data"}, {"c", "/data/z", false}}},
    // A file name is any text the writer chose: one that spells a field
    // neither hides the write nor makes it a creation.
    {"name_spelling_a_parent_record_is_still_written",
     {sys_comm("a"), normal("\"/data/xnametype=PARENT\"")},
     {{"a", "/data/xnametype=PARENT", false}}},
    {"name_spelling_a_creation_is_still_a_modification",
     {sys_comm("a"), normal("\"/data/ynametype=CREATE\"")},
     {{"a", "/data/ynametype=CREATE", false}}},
    {"records_without_stamp_follow_the_last_system_call_record",
     {sys_comm("a"), {AUDIT_PATH, "name=\"/data/x\" nametype=NORMAL "}},
     {{"a", "/data/x", false}}},
#ifdef __NR_open
    {"tmpfile_by_open_flags",
     {sys(tmpfile_open()), normal("\"/data\"")},
     {}},
    {"plain_create_by_open_gives_event",
     {sys(plain_open()), parent("\"/data/\""), create("\"/data/new\"")},
     {{"writer", "/data/new", true}}},
#endif
};

INSTANTIATE_TEST_SUITE_P(records, correlation, ::testing::ValuesIn(cases), case_name());

// The serial of each record, read in this order: the one remembered from the
// record before serves only a record of the very same stamp.
TEST(serial_of, each_record_in_turn)
{
    const std::pair<const char*, unsigned long long> records[] = {
        {"audit(1797960146.594:5): a=1", 5},
        {"audit(1797960146.594:5): b=2", 5},
        {"audit(1797960146.594:6): a=1", 6},
        {"audit(1797960146.594:5): a=1", 5},
        {"audit(1797960146.594:5", 0},         // no end to the stamp
        {"audit(1797960146.594:5)", 5},
        {"audit(1797960146.594:5x): a=1", 0},  // not a number
        {"audit(1797960146.594:5x): a=1", 0},
        {"x) audit(1797960146.594:5): a=1", 0},
        {"audit(1797960146.594:5): a=1", 5},
    };
    call_table table;
    for (const auto& [text, serial] : records)
        EXPECT_EQ(serial_of(table, text), serial) << text;
}

// A complete call of its own: system-call, path and end-of-event records.
void whole_call(write_analysis& analysis, int serial, std::vector<std::string>& expected)
{
    std::string path = "/d/" + std::to_string(serial);
    feed(analysis, {of_event(serial, sys_comm("other")), of_event(serial, normal(in_quotes(path))),
                    end_of(serial)});
    expected.push_back(complaint("other", path, false));
}

using calls_in_flight = analysis_test;
using complaint_fields_timing = analysis_test;

// The kernel can hold one writer between its records while any number of
// other calls go through whole.
TEST_F(calls_in_flight, held_call_outlasts_many_whole_calls)
{
    std::vector<std::string> expected;
    feed(analysis, {of_event(1, sys_comm("held")), of_event(1, cwd("\"/one\""))});
    for (int serial = 2; serial < 2 + 3 * CALLS_IN_FLIGHT; ++serial)
        whole_call(analysis, serial, expected);
    feed(analysis, {of_event(1, create("\"x\"")), end_of(1)});
    expected.push_back(expected_line({"held", "x", true, "/one"}));
    EXPECT_EQ(report_texts(), expected);
}

// Calls whose end never came (records dropped) take every slot: the one that
// began first gives way, the others keep theirs.
TEST_F(calls_in_flight, oldest_gives_way_when_every_slot_is_held)
{
    for (int serial = 1; serial <= CALLS_IN_FLIGHT + 1; ++serial)
        feed(analysis, {of_event(serial, sys_comm("c" + std::to_string(serial)))});
    for (int serial : {2, CALLS_IN_FLIGHT + 1, 1})
        feed(analysis, {of_event(serial, normal(in_quotes("/d/" + std::to_string(serial))))});
    pass_on_calls_in_flight(analysis);
    std::string last = std::to_string(CALLS_IN_FLIGHT + 1);
    // The call that gave way is gone: the record of it that came late is
    // one of a call whose system-call record is not there.
    std::vector<std::string> expected = {complaint("c2", "/d/2", false),
                                         complaint("c" + last, "/d/" + last, false)};
    EXPECT_EQ(report_texts(), expected);
    EXPECT_EQ(analysis.counts.unknown_calls, 1u);
}

// Up to the bound, every call unended keeps its own process name and
// working directory, whatever came since.
TEST_F(calls_in_flight, every_slot_keeps_its_call)
{
    auto serial_of = [](int i) { return 100 + i; };
    for (int i = 0; i < CALLS_IN_FLIGHT; ++i)
        feed(analysis, {of_event(serial_of(i), sys_comm("c" + std::to_string(i))),
                        of_event(serial_of(i), cwd(in_quotes("/w" + std::to_string(i))))});
    std::vector<std::string> expected;
    for (int i = CALLS_IN_FLIGHT - 1; i >= 0; --i) {
        feed(analysis, {of_event(serial_of(i), normal("\"f\"")), end_of(serial_of(i))});
        expected.push_back(
            expected_line({"c" + std::to_string(i), "f", false, "/w" + std::to_string(i)}));
    }
    EXPECT_EQ(report_texts(), expected);
}

// What a complaint names beside its text: the file, the operation and the
// writer as its call's records tell it, whatever of them came.
record proctitle(const std::string& value_field)
{
    return {AUDIT_PROCTITLE, proctitle_text(value_field)};
}

using field_map = std::map<std::string, std::string>;

struct fields_case {
    const char* name;
    std::vector<record> records;
    field_map fields;
};

void PrintTo(const fields_case& c, std::ostream* out)
{
    *out << c.name;
}

class complaint_fields : public analysis_test, public ::testing::WithParamInterface<fields_case> {};

TEST_P(complaint_fields, of_the_call)
{
    feed(analysis, GetParam().records);
    ASSERT_EQ(captured.fields.size(), 1u) << "one complaint, when its call ended";
    EXPECT_EQ(captured.fields[0].message_id, COMPLAINT_MESSAGE_ID);
    EXPECT_EQ(captured.fields[0].values, GetParam().fields);
}

call with_exe(const std::string& exe_field)
{
    call c;
    c.exe_field = exe_field;
    return c;
}

const field_map whole_writer = {{"PATH", "/data/x"}, {"OPERATION", "modified"}, {"COMM", "sh"},
                                {"EXE", "/usr/bin/x"}, {"CMDLINE", "sh -c echo x > x"},
                                {"PID", "412"}, {"PPID", "411"}, {"UID", "0"}};

// "sh -c echo x > x"
const std::string sh_command = "7368002D63006563686F2078203E2078";

const fields_case field_cases[] = {
    {"whole_call", {sys(), cwd("\"/data\""), normal("\"/data/x\""), proctitle(sh_command), end_of_event()},
     whole_writer},
    {"created_file",
     {sys(), cwd("\"/data\""), parent("\"/data\""), create("\"/data/x\""), proctitle("\"cp\""),
      end_of_event()},
     {{"PATH", "/data/x"}, {"OPERATION", "created"}, {"COMM", "sh"}, {"EXE", "/usr/bin/x"},
      {"CMDLINE", "cp"}, {"PID", "412"}, {"PPID", "411"}, {"UID", "0"}}},
    // A relative name that no identity verified: as the records give it,
    // said so, with the working directory beside it.
    {"name_not_verified",
     {sys(), cwd("\"/data\""), normal("\"x\""), proctitle(sh_command), end_of_event()},
     {{"PATH", "x"}, {"PATH_VERIFIED", "no"}, {"CWD", "/data"}, {"OPERATION", "modified"},
      {"COMM", "sh"}, {"EXE", "/usr/bin/x"}, {"CMDLINE", "sh -c echo x > x"}, {"PID", "412"},
      {"PPID", "411"}, {"UID", "0"}}},
    {"command_line_record_lost",
     {sys(), normal("\"/data/x\""), end_of_event()},
     {{"PATH", "/data/x"}, {"OPERATION", "modified"}, {"COMM", "sh"}, {"EXE", "/usr/bin/x"},
      {"PID", "412"}, {"PPID", "411"}, {"UID", "0"}}},
    {"hex_executable_raw",
     {sys(with_exe("2F746D702F6120620A")), normal("\"/data/x\""), end_of_event()},
     {{"PATH", "/data/x"}, {"OPERATION", "modified"}, {"COMM", "sh"}, {"EXE", "/tmp/a b\n"},
      {"PID", "412"}, {"PPID", "411"}, {"UID", "0"}}},
    // A process names itself: a name that spells a field is not that field.
    {"process_name_spelling_the_executable",
     {sys(call{.comm_field = "\"exe=2f62696e\""}), normal("\"/data/x\""), end_of_event()},
     {{"PATH", "/data/x"}, {"OPERATION", "modified"}, {"COMM", "exe=2f62696e"}, {"EXE", "/usr/bin/x"},
      {"PID", "412"}, {"PPID", "411"}, {"UID", "0"}}},
    {"no_executable_for_a_kernel_thread",
     {sys(with_exe("(null)")), normal("\"/data/x\""), end_of_event()},
     {{"PATH", "/data/x"}, {"OPERATION", "modified"}, {"COMM", "sh"}, {"PID", "412"},
      {"PPID", "411"}, {"UID", "0"}}},
};

INSTANTIATE_TEST_SUITE_P(records, complaint_fields, ::testing::ValuesIn(field_cases), case_name());

// The command-line record is the call's last but its end: the complaint goes
// out with it, and the end of the event adds nothing.
TEST_F(complaint_fields_timing, reported_at_the_command_line_record)
{
    feed(analysis, {sys(), normal("\"/data/x\"")});
    EXPECT_TRUE(captured.reports.empty()) << "waits for the writer's command line";
    feed(analysis, {proctitle(sh_command)});
    EXPECT_EQ(captured.fields.size(), 1u);
    feed(analysis, {end_of_event()});
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "/data/x", false)});
}

// The calls' writes go on through the analysis's own filter, memory and
// create delay, as any write event does.
using correlated_writes = analysis_test;

TEST_F(correlated_writes, filtered_by_the_process_named_in_the_system_call_record)
{
    restart(ignoring_comms({"vim"}));
    feed(analysis, {of_event(1, sys_comm("vim")), of_event(1, normal("\"/data/a\"")), end_of(1),
                    of_event(2, sys_comm("sh")), of_event(2, normal("\"/data/b\"")), end_of(2)});
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", "/data/b", false)});
}

TEST_F(correlated_writes, one_complaint_for_a_file_written_by_many_calls)
{
    for (int serial = 1; serial <= 3; ++serial)
        feed(analysis, {of_event(serial, sys_comm("w" + std::to_string(serial))),
                        of_event(serial, cwd("\"/data\"")), of_event(serial, normal("\"log\"")),
                        end_of(serial)});
    EXPECT_EQ(report_texts(), std::vector<std::string>{expected_line({"w1", "log", false, "/data"})});
}

TEST_F(correlated_writes, created_file_waits_for_its_check)
{
    restart(write_filter{}, 5);
    feed(analysis, {of_event(1, sys_comm("cp")), of_event(1, cwd("\"/data\"")),
                    of_event(1, parent("\"/data\"")), of_event(1, create("\"/data/new\"")),
                    of_event(1, proctitle("6370002D61")), end_of(1)});
    EXPECT_TRUE(captured.reports.empty());
    ASSERT_NE(TAILQ_FIRST(&analysis.judgements.creations.pending), nullptr);
    EXPECT_STREQ(TAILQ_FIRST(&analysis.judgements.creations.pending)->who.comm, "cp");
    EXPECT_STREQ(TAILQ_FIRST(&analysis.judgements.creations.pending)->who.exe, "/usr/bin/x");
    EXPECT_STREQ(TAILQ_FIRST(&analysis.judgements.creations.pending)->who.command_line, "cp -a");
    EXPECT_EQ(TAILQ_FIRST(&analysis.judgements.creations.pending)->who.pid, 412);
    EXPECT_STREQ(TAILQ_FIRST(&analysis.judgements.creations.pending)->path, "/data/new");
    EXPECT_EQ(TAILQ_NEXT(TAILQ_FIRST(&analysis.judgements.creations.pending), link), nullptr);
}

}  // namespace

namespace {

// What the call did to the file, as the judgement gets it: from the flags of
// open (a1), openat (a2) and openat2 (its own record), the call itself, and
// the path record's kind; with the event's time from the stamp.
struct kind_case {
    const char* name;
    std::vector<record> records;  // ending in the file's path record
    write_kind kind;
};

void PrintTo(const kind_case& c, std::ostream* out)
{
    *out << c.name;
}

class write_kind_of_call : public analysis_test, public ::testing::WithParamInterface<kind_case> {};

TEST_P(write_kind_of_call, from_flags_and_call)
{
    restart(write_filter{}, 5, 5);
    feed(analysis, GetParam().records);
    pass_on_calls_in_flight(analysis);  // the cases end at the path record
    const judgement_queue& queue = GetParam().kind == write_kind::created
                                       ? analysis.judgements.creations
                                       : analysis.judgements.modifications;
    ASSERT_EQ(queue.count, 1);
    EXPECT_EQ(TAILQ_FIRST(&queue.pending)->write.kind, GetParam().kind);
    EXPECT_EQ(TAILQ_FIRST(&queue.pending)->write.time_ms, 1797960146594LL);
    EXPECT_TRUE(TAILQ_FIRST(&queue.pending)->write.identity.known);
    EXPECT_EQ(TAILQ_FIRST(&queue.pending)->write.identity.inode, 1835u);
}

call openat_with(unsigned long flags)
{
    call c;
    c.a2 = hex(flags);
    return c;
}

const kind_case kind_cases[] = {
    {"openat_write_only", {sys(openat_with(O_WRONLY)), normal("\"/d/f\"")}, write_kind::opened},
    {"openat_read_write_create_existing", {sys(openat_with(O_RDWR | O_CREAT)), normal("\"/d/f\"")},
     write_kind::opened},
    {"openat_append", {sys(openat_with(O_WRONLY | O_APPEND)), normal("\"/d/f\"")}, write_kind::opened},
    {"openat_truncating", {sys(openat_with(O_WRONLY | O_CREAT | O_TRUNC)), normal("\"/d/f\"")},
     write_kind::truncated},
    {"openat_creating", {sys(openat_with(O_WRONLY | O_CREAT)), parent("\"/d\""), create("\"/d/f\"")},
     write_kind::created},
#ifdef __NR_open
    {"open_flags_in_a1",
     {sys(call{.number = __NR_open, .a1 = hex(O_RDWR), .a2 = hex(O_TRUNC)}), normal("\"/d/f\"")},
     write_kind::opened},
    {"open_truncating", {sys(call{.number = __NR_open, .a1 = hex(O_RDWR | O_TRUNC)}), normal("\"/d/f\"")},
     write_kind::truncated},
#endif
#ifdef __NR_creat
    {"creat_of_an_existing_file", {sys(call{.number = __NR_creat, .a1 = "1a4"}), normal("\"/d/f\"")},
     write_kind::truncated},
#endif
    {"truncate", {sys(call{.number = __NR_truncate, .a1 = "0"}), normal("\"/d/f\"")}, write_kind::truncated},
    {"ftruncate", {sys(call{.number = __NR_ftruncate, .a1 = "0"}), normal("\"/d/f\"")},
     write_kind::truncated},
    {"openat2_flags_of_its_record", {sys(openat2_call()), openat2_flags("02"), normal("\"/d/f\"")},
     write_kind::opened},
    {"openat2_truncating", {sys(openat2_call()), openat2_flags("01001"), normal("\"/d/f\"")},
     write_kind::truncated},
};

INSTANTIATE_TEST_SUITE_P(cases, write_kind_of_call, ::testing::ValuesIn(kind_cases), case_name());

}  // namespace

namespace {

using quillward_test::scratch_directory;

// Calls whose last records (command line and end of event) were lost: their
// noted writes go out once the call is older than the bound, without waiting
// for another call to need the slot. The bound is shortened for the tests,
// and the time is the test's clock's.
constexpr int TEST_BOUND_MS = 50;

// The path record of an existing file with its real identity, as the
// kernel writes it.
record normal_file(int serial, const std::string& path)
{
    struct stat status {};
    stat(path.c_str(), &status);
    char identity[96];
    std::snprintf(identity, sizeof identity, "inode=%llu dev=%02x:%02x",
                  static_cast<unsigned long long>(status.st_ino), major(status.st_dev),
                  minor(status.st_dev));
    std::string text = path_text(in_quotes(path), "NORMAL");
    text.replace(text.find("inode=1835 dev=fd:01"), 20, identity);
    return of_event(serial, {AUDIT_PATH, text});
}

class unfinished_calls_test : public analysis_test {
protected:
    void SetUp() override
    {
        analysis_test::SetUp();
        analysis.unfinished.bound_ms = TEST_BOUND_MS;
    }

    // The first records of a call whose command-line and end-of-event records
    // are lost; the name is absolute, so that the complaint names it as it is.
    static std::vector<record> unfinished(int serial, const std::string& comm, const std::string& name)
    {
        return {of_event(serial, sys_comm(comm)), of_event(serial, cwd("\"/data\"")),
                of_event(serial, normal(in_quotes("/data/" + name)))};
    }

    long long clock_ms() const { return clock.now_ns / 1'000'000; }
};

TEST_F(unfinished_calls_test, reported_after_the_bound_without_another_call)
{
    long long start = clock_ms();
    feed(analysis, unfinished(1, "lost", "x"));
    EXPECT_TRUE(captured.reports.empty()) << "waits for the call's last records";
    ASSERT_TRUE(one_wake_up(1000)) << "no timer fired";
    long long waited = clock_ms() - start;
    EXPECT_EQ(waited, TEST_BOUND_MS) << "woken at the bound";
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("lost", "/data/x", false)});
    // The call's start is read on the coarse clock, up to a tick (10 ms at
    // HZ=100) before the test's.
    EXPECT_GE(waited, TEST_BOUND_MS - 10);
    ASSERT_EQ(captured.fields.size(), 1u);
    EXPECT_EQ(captured.fields[0].values.count("CMDLINE"), 0u) << "the command-line record never came";
    EXPECT_EQ(captured.fields[0].values.at("PID"), "412");
    EXPECT_EQ(find_call(analysis.calls, 1), nullptr) << "its slot is free";
    EXPECT_EQ(analysis.unfinished.armed_ns, 0);
    EXPECT_FALSE(ready_within(3 * TEST_BOUND_MS)) << "woken with nothing in flight";
}

TEST_F(unfinished_calls_test, not_reported_before_the_bound)
{
    analysis.unfinished.bound_ms = 800;
    feed(analysis, unfinished(1, "slow", "x"));
    sweep_unfinished_calls(&analysis);  // a wake-up long before the call is due
    EXPECT_TRUE(captured.reports.empty());
    EXPECT_NE(find_call(analysis.calls, 1), nullptr);
    EXPECT_NE(analysis.unfinished.armed_ns, 0) << "armed again for the call";
    ASSERT_TRUE(one_wake_up(1500)) << "no timer fired";
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("slow", "/data/x", false)});
}

// A call whose records all came is reported at its command-line record, as
// before; the timer's one wake-up after it finds nothing and stays quiet.
TEST_F(unfinished_calls_test, complete_call_is_not_affected)
{
    feed(analysis, {of_event(1, sys_comm("whole")), of_event(1, cwd("\"/data\"")),
                    of_event(1, normal("\"/data/x\"")), of_event(1, proctitle(sh_command)), end_of(1)});
    std::vector<std::string> expected = {complaint("whole", "/data/x", false)};
    EXPECT_EQ(report_texts(), expected);
    ASSERT_EQ(captured.fields.size(), 1u);
    EXPECT_EQ(captured.fields[0].values.at("CMDLINE"), "sh -c echo x > x");
    while (one_wake_up(3 * TEST_BOUND_MS)) {
    }
    EXPECT_EQ(report_texts(), expected);
    EXPECT_EQ(analysis.unfinished.armed_ns, 0);
}

// Records of the call that come after its writes went out (held, not lost)
// begin a new call: nothing is reported twice, and no call is left in flight.
TEST_F(unfinished_calls_test, late_records_after_the_sweep_report_nothing_more)
{
    feed(analysis, unfinished(1, "late", "x"));
    ASSERT_TRUE(one_wake_up(1000)) << "no timer fired";
    std::vector<std::string> expected = {complaint("late", "/data/x", false)};
    ASSERT_EQ(report_texts(), expected);
    feed(analysis, {of_event(1, normal("\"/data/x\"")), of_event(1, proctitle(sh_command)), end_of(1)});
    EXPECT_EQ(find_call(analysis.calls, 1), nullptr);
    while (one_wake_up(3 * TEST_BOUND_MS)) {
    }
    pass_on_calls_in_flight(analysis);
    EXPECT_EQ(report_texts(), expected);
}

// Each unfinished call is due by its own start; a wake-up for the first arms
// the timer again for a later one.
TEST_F(unfinished_calls_test, each_call_by_its_own_start)
{
    analysis.unfinished.bound_ms = 200;
    feed(analysis, unfinished(1, "first", "a"));
    clock.advance_ms(100);
    feed(analysis, unfinished(2, "second", "b"));
    feed(analysis, {of_event(3, sys_comm("whole")), of_event(3, normal("\"/data/c\"")),
                    of_event(3, proctitle(sh_command)), end_of(3)});
    for (long long give_up = clock_ms() + 1000; captured.reports.size() < 3 && clock_ms() < give_up;)
        one_wake_up(1000);
    EXPECT_EQ(report_texts(), (std::vector<std::string>{complaint("whole", "/data/c", false),
                                                        complaint("first", "/data/a", false),
                                                        complaint("second", "/data/b", false)}));
}

// Without a timer (here: no scheduler to register it with) an unfinished
// call waits as before, for its slot to be needed or the analysis's end.
TEST_F(unfinished_calls_test, without_a_timer_held_until_the_end)
{
    scheduler.epoll.reset();
    EXPECT_LT(watch_unfinished_call(analysis, 0), 0);
    feed(analysis, unfinished(1, "held", "x"));
    EXPECT_FALSE(analysis.unfinished.timer.valid());
    EXPECT_TRUE(captured.reports.empty());
    pass_on_calls_in_flight(analysis);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("held", "/data/x", false)});
}

// With a delay, a swept call's writes wait for their judgement as any other.
TEST_F(unfinished_calls_test, swept_writes_wait_for_their_delay)
{
    restart(write_filter{}, 5, 5);
    analysis.unfinished.bound_ms = TEST_BOUND_MS;
    feed(analysis, unfinished(1, "lost", "x"));
    ASSERT_TRUE(one_wake_up(1000)) << "no timer fired";
    EXPECT_TRUE(captured.reports.empty());
    ASSERT_EQ(analysis.judgements.modifications.count, 1);
    EXPECT_STREQ(TAILQ_FIRST(&analysis.judgements.modifications.pending)->who.comm, "lost");
    EXPECT_EQ(find_call(analysis.calls, 1), nullptr);
}

// A clean stop with delays: the writes of calls in flight and those waiting
// for their delay are judged by the files as they are then, not let go.
TEST_F(unfinished_calls_test, stop_with_delays_judges_what_waits)
{
    scratch_directory dir;
    ASSERT_TRUE(dir.ok());
    for (const auto& [name, content] : {std::pair{"rewritten", "data"}, {"emptied", ""}, {"unfinished", "data"}})
        std::ofstream(dir / name, std::ios::binary) << content;
    restart(write_filter{}, 5, 5);
    analysis.unfinished.bound_ms = 60'000;  // not swept before the stop
    feed(analysis, {of_event(1, sys_comm("a")), normal_file(1, dir / "rewritten"),
                    of_event(1, proctitle(sh_command)), end_of(1)});
    feed(analysis, {of_event(2, sys_comm("b")), normal_file(2, dir / "emptied"),
                    of_event(2, proctitle(sh_command)), end_of(2)});
    feed(analysis, {of_event(3, sys_comm("c")), normal_file(3, dir / "unfinished")});
    EXPECT_EQ(analysis.judgements.modifications.count, 2);
    EXPECT_TRUE(captured.reports.empty());
    analysis_finish(analysis);
    EXPECT_EQ(report_texts(), (std::vector<std::string>{complaint("a", dir / "rewritten", false),
                                                        complaint("c", dir / "unfinished", false)}));
    EXPECT_EQ(analysis.judgements.modifications.count, 0);
    EXPECT_FALSE(analysis.unfinished.timer.valid());
}

// The records left of a call whose own record was lost (its system-call
// record; openat2's record of its flags) say nothing of what the call did:
// it may have failed, opened an unnamed file or only read. Nothing is
// reported or judged later, and each named file is counted.
struct unknown_call_case {
    const char* name;
    std::vector<record> records;
};

void PrintTo(const unknown_call_case& c, std::ostream* out)
{
    *out << c.name;
}

class unknown_call : public analysis_test, public ::testing::WithParamInterface<unknown_call_case> {};

TEST_P(unknown_call, reports_nothing_and_is_counted)
{
    for (int delay : {0, 5}) {
        SCOPED_TRACE(delay);
        restart(write_filter{}, delay, delay);
        debug_lines_on();
        captured.debug_lines.clear();
        feed(analysis, GetParam().records);
        pass_on_calls_in_flight(analysis);
        EXPECT_TRUE(captured.reports.empty());
        EXPECT_EQ(analysis.judgements.creations.count + analysis.judgements.modifications.count, 0);
        EXPECT_EQ(analysis.counts.unknown_calls, 1u);
        EXPECT_EQ(captured.debug_lines.size(), 1u);
        if (!captured.debug_lines.empty()) {
            EXPECT_EQ(captured.debug_lines[0].rfind("ignoring a call whose system-call record was lost: ", 0), 0u)
                << captured.debug_lines[0];
        }
    }
}

const unknown_call_case unknown_call_cases[] = {
    {"system_call_record_lost",
     {cwd("\"/data\""), normal("\"x\""), proctitle(sh_command), end_of_event()}},
    {"system_call_record_lost_before_the_path_record", {normal("\"/d/f\"")}},
    // An unnamed file (O_TMPFILE): its path record names the directory.
    {"unnamed_file_whose_system_call_record_was_lost",
     {cwd("\"/var/lib/app\""), normal("\"/var/lib/app/d\""), proctitle("\"app\""), end_of_event()}},
    {"creation_whose_system_call_record_was_lost",
     {cwd("\"/data\""), parent("\"/data\""), create("\"new\""), end_of_event()}},
    {"flags_unreadable", {sys(call{.a2 = "zz"}), normal("\"/d/f\"")}},
    {"openat2_flags_record_lost", {sys(openat2_call()), normal("\"/d/f\"")}},
};

INSTANTIATE_TEST_SUITE_P(records, unknown_call, ::testing::ValuesIn(unknown_call_cases),
                         case_name());

// A call that wrote nothing, though the kernel audited it by its raw flags,
// draws no complaint; what the flags the kernel acts on write does.
const correlation_case flag_cases[] = {
    {"path_open_for_writing_is_no_write",
     {sys(openat_with(O_PATH | O_WRONLY | O_TRUNC)), normal("\"/data/x\"")},
     {}},
    {"read_only_open_is_no_write", {sys(openat_with(O_RDONLY)), normal("\"/data/x\"")}, {}},
    {"read_only_create_of_an_existing_file_is_no_write",
     {sys(openat_with(O_RDONLY | O_CREAT)), parent("\"/data\""), normal("\"/data/x\"")},
     {}},
    {"read_only_create_of_a_new_file_is_a_creation",
     {sys(openat_with(O_RDONLY | O_CREAT)), parent("\"/data\""), create("\"/data/x\"")},
     {{"sh", "/data/x", true}}},
    {"read_only_truncation_is_a_modification",
     {sys(openat_with(O_RDONLY | O_TRUNC)), normal("\"/data/x\"")},
     {{"sh", "/data/x", false}}},
    {"access_mode_3_is_no_write", {sys(openat_with(3)), normal("\"/data/x\"")}, {}},
    {"write_only_open_without_creation_makes_no_file",
     {sys(openat_with(O_WRONLY)), parent("\"/data\""), create("\"/data/x\"")},
     {}},
};

INSTANTIATE_TEST_SUITE_P(flags, correlation, ::testing::ValuesIn(flag_cases), case_name());

// Only files below a watched directory are reported: the kernel's receiver
// gets the records of every rule, other programs' among them.
const char* const watched[] = {"/data/w", "/srv"};

class watched_trees : public analysis_test {
protected:
    void SetUp() override
    {
        analysis_test::SetUp();
        analysis_finish(analysis);
        analysis_init(analysis, filter, 0, 0, scheduler, watched, 2);
        resolver_init(analysis.paths, watched, 2,
                      resolver_settings{.search = {.depth = 0, .directories = 1, .entries = 0}});
        debug_lines_on();
    }

    std::vector<std::string> reported(const std::vector<record>& records)
    {
        feed(analysis, records);
        pass_on_calls_in_flight(analysis);
        return report_texts();
    }
};

// A complaint line for a name not verified, with the working directory beside it.
std::string not_verified(std::string line, const std::string& cwd)
{
    line.insert(line.size() - 1, " (name not verified; working directory '" + cwd + "')");
    return line;
}

TEST_F(watched_trees, writes_outside_are_passed_over_and_counted)
{
    std::vector<std::string> got = reported({
        of_event(1, sys_comm("a")), of_event(1, normal("\"/data/other/x\"")), end_of(1),
        of_event(2, sys_comm("b")), of_event(2, normal("\"/data/wx/y\"")), end_of(2),
        of_event(3, sys_comm("c")), of_event(3, cwd("\"/data/w\"")), of_event(3, normal("\"../z\"")),
        end_of(3),
        of_event(4, sys_comm("d")), of_event(4, cwd("\"/tmp\"")), of_event(4, parent("\"/tmp\"")),
        of_event(4, create("\"n\"")), end_of(4),
        of_event(5, sys_comm("e")), of_event(5, normal("\"relative\"")), end_of(5),
        of_event(6, sys_comm("f")), of_event(6, normal("\"/data/w/in\"")), end_of(6),
        of_event(7, sys_comm("g")), of_event(7, cwd("\"/srv/a\"")), of_event(7, normal("\"../b\"")),
        end_of(7),
        of_event(8, sys_comm("h")), of_event(8, normal("\"/data/w\"")), end_of(8),
    });
    EXPECT_EQ(got, (std::vector<std::string>{complaint("f", "/data/w/in", false),
                                            not_verified(complaint("g", "../b", false), "/srv/a"),
                                            complaint("h", "/data/w", false)}));
    EXPECT_EQ(analysis.counts.outside_roots, 5u);
    EXPECT_EQ(analysis.counts.unknown_calls, 0u);
    int outside_lines = 0;
    for (const std::string& line : captured.debug_lines)
        outside_lines += line.rfind("ignoring a write outside the watched directories: ", 0) == 0;
    EXPECT_EQ(outside_lines, 5);
}

// Where a name no path could be verified for is placed. The daemon's own
// rule (its key on the system-call record) matched the call below a watched
// directory: the write is reported, marked, whatever its name says. Another
// rule's record is placed by its name alone: relative to the working
// directory only when the call was (open, creat, truncate; openat with
// AT_FDCWD, printed as a 32-bit int or sign-extended), nowhere when it was
// relative to a directory descriptor.
struct placing_case {
    const char* name;
    call writer;
    std::string cwd;   // the CWD record's directory
    std::string file;  // the NORMAL record's name
    bool reported;
};

void PrintTo(const placing_case& c, std::ostream* out)
{
    *out << c.name;
}

class placed_names : public watched_trees, public ::testing::WithParamInterface<placing_case> {};

TEST_P(placed_names, reported_or_passed_over)
{
    const placing_case& c = GetParam();
    std::vector<std::string> got =
        reported({sys(c.writer), cwd(in_quotes(c.cwd)), normal(in_quotes(c.file)), end_of_event()});
    std::string line = complaint("sh", c.file, false);
    std::vector<std::string> expected;
    if (c.reported)
        expected.push_back(c.file[0] == '/'
                               ? line.insert(line.size() - 1, " (name not verified)")
                               : not_verified(line, c.cwd));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(analysis.counts.outside_roots, c.reported ? 0u : 1u);
}

call writing(std::string a0, std::string key = "(null)", long number = __NR_openat)
{
    call c;
    c.number = number;
    c.a0 = std::move(a0);
    c.a2 = hex(O_WRONLY);
    if (number != __NR_openat)
        c.a1 = hex(O_WRONLY);
    c.key_field = std::move(key);
    return c;
}

const std::string our_key = "\"quillward\"";

const placing_case placing_cases[] = {
    {"cwd_relative_inside", writing("ffffff9c"), "/data/w", "x", true},
    {"cwd_relative_sign_extended", writing("ffffffffffffff9c"), "/data/w", "x", true},
    {"cwd_relative_outside", writing("ffffff9c"), "/tmp", "x", false},
    {"descriptor_relative_cwd_inside", writing("3"), "/data/w", "x", false},
    {"neither_int_nor_sign_extended", writing("1ffffff9c"), "/data/w", "x", false},
    {"garbled_descriptor", writing("ffffff9g"), "/data/w", "x", false},
#ifdef __NR_open
    {"open_always_from_cwd", writing("55d0c0ffee00", "(null)", __NR_open), "/data/w", "x", true},
#endif
    {"ours_descriptor_relative", writing("3", our_key), "/", "app.conf", true},
    {"ours_cwd_relative_outside", writing("ffffff9c", our_key), "/tmp", "x", true},
    {"ours_absolute_outside", writing("ffffff9c", our_key), "/tmp", "/etc/app.conf", true},
    {"another_rules_key", writing("ffffff9c", "\"other\""), "/tmp", "/etc/app.conf", false},
    {"our_key_in_hex_is_not_ours", writing("ffffff9c", "7175696C6C77617264"), "/tmp",
     "/etc/app.conf", false},
    {"our_key_as_a_prefix", writing("ffffff9c", "\"quillwardx\""), "/tmp", "/etc/app.conf",
     false},
};

INSTANTIATE_TEST_SUITE_P(records, placed_names, ::testing::ValuesIn(placing_cases), case_name());

// Writes through symbolic links from outside a watched tree into it, with
// the records the kernel writes for them, against a scratch tree:
//   data/ (watched)  data/application.conf  etc/app.conf -> ../data/application.conf
//   etc/new.conf -> ../data/created.conf (dangling until the call creates it)
class links_into_the_tree : public analysis_test {
protected:
    scratch_directory scratch;
    std::string data;
    const char* roots[1] = {};

    void SetUp() override
    {
        analysis_test::SetUp();
        ASSERT_TRUE(scratch.ok());
        data = scratch / "data";
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((scratch / "etc").c_str(), 0755), 0);
        std::ofstream(data + "/application.conf") << "x\n";
        ASSERT_EQ(symlink("../data/application.conf", (scratch / "etc/app.conf").c_str()), 0);
        ASSERT_EQ(symlink("../data/created.conf", (scratch / "etc/new.conf").c_str()), 0);
        roots[0] = data.c_str();
        analysis_finish(analysis);
        analysis_init(analysis, filter, 0, 0, scheduler, roots, 1);
    }

    // A path record naming `name_field` (as it stands after name=) with the
    // identity of `identity_of` now, as the kernel writes it.
    static record path_of(const std::string& name_field, const char* nametype,
                          const std::string& identity_of)
    {
        struct stat status {};
        EXPECT_EQ(stat(identity_of.c_str(), &status), 0) << identity_of;
        char identity[96];
        std::snprintf(identity, sizeof identity, "inode=%llu dev=%02x:%02x",
                      static_cast<unsigned long long>(status.st_ino), major(status.st_dev),
                      minor(status.st_dev));
        std::string text = path_text(name_field, nametype);
        text.replace(text.find("inode=1835 dev=fd:01"), 20, identity);
        return {AUDIT_PATH, text};
    }

    // The records of `printf new > SCRATCH/etc/new.conf` once the file is
    // made: the PARENT record names the link's directory with the identity
    // of the target's, and the CREATE records name nothing (only the last
    // carries the new file's identity).
    std::vector<record> created_through_the_dangling_link() const
    {
        const std::string parent_dir = data;
        return {sys(call{.a2 = hex(O_WRONLY | O_CREAT | O_TRUNC), .key_field = "\"quillward\""}),
                cwd(in_quotes("/")),
                path_of(in_quotes(scratch / "etc/"), "PARENT", parent_dir),
                path_of("(null)", "PARENT", parent_dir),
                {AUDIT_PATH, stamp + "item=2 name=(null) nametype=CREATE cap_fp=0 cap_fi=0 "
                                     "cap_fe=0 cap_fver=0 cap_frootid=0"},
                path_of("(null)", "PARENT", parent_dir),
                path_of("(null)", "CREATE", data + "/created.conf"),
                end_of_event()};
    }
};

TEST_F(links_into_the_tree, existing_file_named_by_where_it_is)
{
    feed(analysis, {sys(call{.a2 = hex(O_WRONLY | O_APPEND)}), cwd(in_quotes(scratch / "etc")),
                    path_of("\"app.conf\"", "NORMAL", data + "/application.conf"),
                    end_of_event()});
    EXPECT_EQ(report_texts(),
              std::vector<std::string>{complaint("sh", data + "/application.conf", false)});
}

TEST_F(links_into_the_tree, created_file_without_a_name_found_by_its_identity)
{
    std::ofstream(data + "/created.conf") << "new\n";
    feed(analysis, created_through_the_dangling_link());
    EXPECT_EQ(report_texts(),
              std::vector<std::string>{complaint("sh", data + "/created.conf", true)});
    EXPECT_EQ(counts_of(analysis.paths).searched, 1u);
}

// Gone before its records are read, it is nowhere to be found, and nothing
// names it: no complaint can say which file it was.
TEST_F(links_into_the_tree, created_file_without_a_name_gone_again)
{
    std::ofstream(data + "/created.conf") << "new\n";
    std::vector<record> records = created_through_the_dangling_link();
    std::filesystem::remove(data + "/created.conf");
    feed(analysis, records);
    EXPECT_TRUE(report_texts().empty());
    EXPECT_EQ(counts_of(analysis.paths).unresolved, 1u);
}

// A read that another rule audited, outside the trees or inside them, is no
// write at all: it is not even counted as one outside.
TEST_F(watched_trees, reads_are_no_writes_anywhere)
{
    EXPECT_TRUE(reported({of_event(1, sys(openat_with(O_RDONLY))), of_event(1, normal("\"/other/f\"")),
                          end_of(1), of_event(2, sys(openat_with(O_RDONLY))),
                          of_event(2, normal("\"/data/w/f\"")), end_of(2)})
                    .empty());
    EXPECT_EQ(analysis.counts.outside_roots, 0u);
}

}  // namespace
