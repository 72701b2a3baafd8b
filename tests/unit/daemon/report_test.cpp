// The complaint report from canned journal entries: grouping by executable,
// the counts and times, the order, the filter of --since, hostile names in
// the text and in JSON, entries that are not the daemon's, the limits, and
// the --since forms.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "daemon/report.h"
#include "daemon/report_time.h"

namespace {

// The times in a complaint are microseconds, so offsets such as T0 + 5 * SECOND are exact and
// comparisons against T0 need no rounding.
constexpr std::uint64_t SECOND = 1000000;
// 2026-12-25 10:00:00 UTC.
constexpr std::uint64_t T0 = 1798192800 * SECOND;

// One canned entry; a field left unset is absent from it.
struct canned {
    // Unset and empty are different inputs: an unset field stands for an entry that never had it,
    // an empty one for a field present with no bytes. The tests use both.
    std::optional<std::string> exe, comm, path, operation, cwd, path_verified;
    std::uint64_t usec = T0;
};

// Sets all four fields, even when given "", so a test that needs one absent has to reset() it
// afterwards. The working directory and path_verified stay unset, which is how a complaint with a
// verified path looks.
canned complaint(std::string exe, std::string comm, std::string path, std::string operation,
                 std::uint64_t usec = T0)
{
    canned c;
    c.exe = std::move(exe);
    c.comm = std::move(comm);
    c.path = std::move(path);
    c.operation = std::move(operation);
    c.usec = usec;
    return c;
}

// Owns the strings that next_canned() hands out views of, so the entries must not be changed or
// moved while build_report() is reading them.
struct canned_journal {
    std::vector<canned> entries;
    std::size_t next = 0;
    int error_at_end = 0;  // returned after the last entry instead of 0
};

// Takes the optional by reference because the result points into it; a temporary passed here would
// leave a dangling view. An unset field gives a view with null data, an empty string one of length
// zero with data.
std::string_view view(const std::optional<std::string>& field)
{
    return field ? std::string_view(*field) : std::string_view();
}

// The reader callback given to build_report(): 1 with an entry filled in, 0 at the end, or the
// negative error a test asked for.
int next_canned(void* source, complaint_fields& into)
{
    // The pointer is the one build() pairs with this function, the fixture's journal; the cast is
    // valid for no other type.
    auto& journal = *static_cast<canned_journal*>(source);
    // Checked before the index is used. The cursor stays at the end, so asking again gives the
    // same answer.
    if (journal.next == journal.entries.size())
        return journal.error_at_end;
    const canned& c = journal.entries[journal.next++];
    // Every field is assigned on each call, the unset ones too, so that nothing of the previous
    // entry shows through in this one.
    into.exe = view(c.exe);
    into.comm = view(c.comm);
    into.path = view(c.path);
    into.operation = view(c.operation);
    into.cwd = view(c.cwd);
    into.path_verified = view(c.path_verified);
    into.realtime_usec = c.usec;
    return 1;
}

// Owns the table, so it is freed also when an assertion ends a test early.
struct built {
    report_table* table = nullptr;
    int read_error = 0;
    ~built() { free_report(table); }
};

// A test calls build() once, then looks at the counts or at the printed forms. The journal is
// declared before the report, so the table is freed before the strings it was read from.
class report_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table's times are local: UTC here, so that they are known.
        setenv("TZ", "UTC", 1);
        // Changing the environment alone need not reach the C library's conversions; tzset() makes
        // it read TZ again.
        tzset();
    }

    // Meant to be called once per test: it replaces the table pointer without freeing an earlier
    // one and does not set the journal's cursor back. It returns void because ASSERT_NE can be
    // used only in such a function.
    void build(std::vector<canned> entries, std::uint64_t since = 0, int error_at_end = 0)
    {
        // Moved into the fixture before the read starts, as the views given to build_report()
        // point into these strings.
        journal.entries = std::move(entries);
        journal.error_at_end = error_at_end;
        report.table = build_report({next_canned, &journal}, since, report.read_error);
        ASSERT_NE(report.table, nullptr);
    }

    // Runs a printer against a stream in memory and returns what it wrote. A template, so that
    // each caller's lambda can be passed as it is. The checks are EXPECT, since ASSERT cannot be
    // used in a function that returns a value.
    template <typename Print>
    std::string captured(Print print)
    {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        EXPECT_NE(out, nullptr);
        EXPECT_TRUE(print(out));
        // The pointer and the size are certain to be up to date only after a flush or a close, so
        // the stream is closed before they are read.
        std::fclose(out);
        // Built from the size and not up to the first zero byte, so a stray zero in the output
        // would show in the comparison. The buffer is malloc'd by open_memstream() and is the
        // caller's to free.
        std::string result(text, size);
        std::free(text);
        return result;
    }

    std::string text()
    {
        return captured([&](std::FILE* out) { return print_report_text(*report.table, out); });
    }

    // The two fixed strings come back as "host" and "machine_id" in each object, which is why the
    // expected texts repeat them.
    std::string json()
    {
        return captured([&](std::FILE* out) { return print_report_json(*report.table, "dev1", "0123", out); });
    }

    canned_journal journal;
    built report;
};

TEST_F(report_test, GroupsByExecutableWithCountsAndTimes)
{
    // Python's four entries make three rows: new created once, settings.json created once and
    // modified twice. Its first time comes from the fourth entry (T0) and its last from the third
    // (T0 + 120 s, 10:02:00).
    build({
        complaint("/usr/bin/python3.11", "python3", "/etc/app/settings.json", "modified", T0 + 60 * SECOND),
        complaint("/usr/bin/sed", "sed", "/etc/hosts", "modified", T0 + 5 * SECOND),
        complaint("/usr/bin/python3.11", "worker", "/etc/app/settings.json", "modified", T0 + 120 * SECOND),
        // Earlier than the ones before it: the journal's order is not the times'.
        complaint("/usr/bin/python3.11", "python3", "/etc/app/new", "created", T0),
        complaint("/usr/bin/python3.11", "python3", "/etc/app/settings.json", "created", T0 + 30 * SECOND),
    });
    EXPECT_EQ(report_complaint_count(*report.table), 5);
    EXPECT_EQ(report_not_understood(*report.table), 0);
    EXPECT_EQ(report_left_out(*report.table), 0);
    EXPECT_EQ(report.read_error, 0);
    // Two distinct files for python (settings.json created and modified is one
    // file); the executable with more files first; files by path, created
    // before modified.
    EXPECT_EQ(text(),
              "/usr/bin/python3.11 (python3, worker): 2 files, 2 created, 2 modified, "
              "first seen 2026-12-25 10:00:00, last seen 2026-12-25 10:02:00\n"
              "    created 1x '/etc/app/new'\n"
              "    created 1x '/etc/app/settings.json'\n"
              "    modified 2x '/etc/app/settings.json'\n"
              "/usr/bin/sed (sed): 1 file, 0 created, 1 modified, "
              "first seen 2026-12-25 10:00:05, last seen 2026-12-25 10:00:05\n"
              "    modified 1x '/etc/hosts'\n");
    // One object per executable, each on its own line, with no array around them. Times are in UTC
    // with a Z here, whatever the local zone of the table.
    EXPECT_EQ(json(),
              "{\"host\":\"dev1\",\"machine_id\":\"0123\",\"executable\":\"/usr/bin/python3.11\","
              "\"processes\":[\"python3\",\"worker\"],\"files\":2,\"created\":2,\"modified\":2,"
              "\"first_seen\":\"2026-12-25T10:00:00Z\",\"last_seen\":\"2026-12-25T10:02:00Z\","
              "\"reports\":[{\"path\":\"/etc/app/new\",\"operation\":\"created\",\"count\":1},"
              "{\"path\":\"/etc/app/settings.json\",\"operation\":\"created\",\"count\":1},"
              "{\"path\":\"/etc/app/settings.json\",\"operation\":\"modified\",\"count\":2}]}\n"
              "{\"host\":\"dev1\",\"machine_id\":\"0123\",\"executable\":\"/usr/bin/sed\","
              "\"processes\":[\"sed\"],\"files\":1,\"created\":0,\"modified\":1,"
              "\"first_seen\":\"2026-12-25T10:00:05Z\",\"last_seen\":\"2026-12-25T10:00:05Z\","
              "\"reports\":[{\"path\":\"/etc/hosts\",\"operation\":\"modified\",\"count\":1}]}\n");
}

// Equal numbers of files: most complaints first, then by name; an entry
// without an executable is its own row, after the named ones of its rank.
TEST_F(report_test, OrderOfExecutablesWithEqualFiles)
{
    canned unnamed = complaint("", "", "/etc/c", "modified");
    unnamed.exe.reset();
    unnamed.comm.reset();
    // Given in an order that is not the expected one. Each executable has one file; z has two
    // complaints about it and so leads in spite of its name, while a, b and the unnamed one tie at
    // one complaint and fall back to the name.
    build({complaint("/usr/bin/b", "b", "/etc/b", "modified"), unnamed,
           complaint("/usr/bin/a", "a", "/etc/a", "modified"),
           complaint("/usr/bin/z", "z", "/etc/z", "modified"),
           complaint("/usr/bin/z", "z", "/etc/z", "modified")});
    std::string out = text();
    std::size_t z = out.find("/usr/bin/z (z)"), a = out.find("/usr/bin/a (a)"),
                b = out.find("/usr/bin/b (b)"), unknown = out.find("(unknown executable):");
    // This one check covers all four positions. A missing row has the position npos, the largest
    // value, so a missing z, a or b fails its comparison below; only a missing last row would let
    // its comparison pass.
    ASSERT_NE(unknown, std::string::npos) << out;
    EXPECT_LT(z, a);
    EXPECT_LT(a, b);
    EXPECT_LT(b, unknown);
    // In JSON the absent executable is null and not the table's "(unknown executable)", so it
    // cannot be confused with a file of that name.
    EXPECT_NE(json().find("\"executable\":null,\"processes\":[]"), std::string::npos) << json();
}

TEST_F(report_test, SinceLeavesOutEarlierComplaints)
{
    // The limit is inclusive: the complaint at exactly T0 stays, the one a second earlier goes.
    // The only complaint of b is an hour too early, so b gets no row at all.
    build({complaint("/usr/bin/a", "a", "/etc/old", "modified", T0 - SECOND),
           complaint("/usr/bin/a", "a", "/etc/at", "modified", T0),
           complaint("/usr/bin/b", "b", "/etc/b", "created", T0 - 3600 * SECOND),
           complaint("/usr/bin/a", "a", "/etc/later", "created", T0 + SECOND)},
          T0);
    EXPECT_EQ(report_complaint_count(*report.table), 2);
    // The first time is that of the earliest complaint kept, 10:00:00, and not the 09:59:59 of the
    // one left out.
    EXPECT_EQ(text(),
              "/usr/bin/a (a): 2 files, 1 created, 1 modified, first seen 2026-12-25 10:00:00, "
              "last seen 2026-12-25 10:00:01\n"
              "    modified 1x '/etc/at'\n"
              "    created 1x '/etc/later'\n");
}

TEST_F(report_test, EmptyJournalPrintsNothing)
{
    // An empty journal still gives a table (build() insists on one), which then prints as no bytes
    // in either form.
    build({});
    EXPECT_EQ(report_complaint_count(*report.table), 0);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(json(), "");
}

// Names arrive as the daemon escaped them (\xHH), or raw from a forged
// entry: either is written as every line of the daemon writes it, and in
// JSON as valid UTF-8 with '"' and '\' escaped.
struct hostile_case {
    const char* name;
    // A doubled backslash in these literals is one byte of the field: "a\\x0Ab" is the escaped
    // form of six characters, "a\nb" holds a real newline.
    std::string field;       // as the journal holds it
    std::string in_text;     // as the table writes it
    // JSON doubles the backslash of an escape once more: the table's \x0A is \\x0A in JSON, hence
    // the four backslashes in the literals.
    std::string in_json;     // the JSON string's text between its quotes
};

class hostile_names : public report_test, public ::testing::WithParamInterface<hostile_case> {};

// Puts the same name in all four places where a name is printed, so that a place with a different
// escaping rule, or none, fails.
TEST_P(hostile_names, InPathExecutableAndProcessName)
{
    const hostile_case& c = GetParam();
    canned entry = complaint("/usr/bin/" + c.field, c.field, "/etc/" + c.field, "modified");
    // The working directory is set together with path_verified "no", the combination whose working
    // directory both forms print.
    entry.cwd = "/home/" + c.field;
    entry.path_verified = "no";
    build({entry});
    EXPECT_EQ(text(), "/usr/bin/" + c.in_text + " (" + c.in_text +
                          "): 1 file, 0 created, 1 modified, first seen 2026-12-25 10:00:00, "
                          "last seen 2026-12-25 10:00:00\n    modified 1x '/etc/" + c.in_text +
                          "' (name not verified; working directory '/home/" + c.in_text + "')\n");
    // The members "verified" and "cwd" belong to a name not verified; a verified path's report
    // carries neither, as the grouping test shows.
    EXPECT_EQ(json(), "{\"host\":\"dev1\",\"machine_id\":\"0123\",\"executable\":\"/usr/bin/" +
                          c.in_json + "\",\"processes\":[\"" + c.in_json +
                          "\"],\"files\":1,\"created\":0,\"modified\":1,\"first_seen\":"
                          "\"2026-12-25T10:00:00Z\",\"last_seen\":\"2026-12-25T10:00:00Z\","
                          "\"reports\":[{\"path\":\"/etc/" + c.in_json +
                          "\",\"operation\":\"modified\",\"count\":1,\"verified\":false,"
                          "\"cwd\":\"/home/" + c.in_json + "\"}]}\n");
}

// An escape is read and written anew, so \x1b becomes \x1B. Text and JSON differ on bytes from
// 0x80 up: the table passes them through even when they are not UTF-8, JSON keeps valid sequences
// and escapes each byte of an invalid one. C0 AF is an overlong '/', ED A0 80 a surrogate, E2 82
// lacks its third byte. In \x4 the second digit is missing, so its backslash counts as a raw one
// and becomes \x5C.
INSTANTIATE_TEST_SUITE_P(
    report, hostile_names,
    ::testing::Values(
        hostile_case{"escaped_newline", "a\\x0Ab", "a\\x0Ab", "a\\\\x0Ab"},
        hostile_case{"raw_newline", "a\nb", "a\\x0Ab", "a\\\\x0Ab"},
        hostile_case{"escaped_lower_case_hex", "a\\x1bb", "a\\x1Bb", "a\\\\x1Bb"},
        hostile_case{"raw_escape_sequence", "a\x1b[31mb", "a\\x1B[31mb", "a\\\\x1B[31mb"},
        hostile_case{"raw_delete", "a\x7f", "a\\x7F", "a\\\\x7F"},
        hostile_case{"escaped_backslash", "a\\x5Cb", "a\\x5Cb", "a\\\\x5Cb"},
        // A lone backslash cannot be the daemon's: it is escaped afresh.
        hostile_case{"raw_backslash", "a\\b", "a\\x5Cb", "a\\\\x5Cb"},
        hostile_case{"forged_escape_of_a_zero", "a\\x00b", "a\\x00b", "a\\\\x00b"},
        hostile_case{"quote", "a\"b", "a\"b", "a\\\"b"},
        hostile_case{"utf8", "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
        hostile_case{"four_byte_utf8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        hostile_case{"not_utf8", "a\xff", "a\xff", "a\\\\xFF"},
        hostile_case{"overlong_slash", "\xc0\xaf", "\xc0\xaf", "\\\\xC0\\\\xAF"},
        hostile_case{"surrogate", "\xed\xa0\x80", "\xed\xa0\x80", "\\\\xED\\\\xA0\\\\x80"},
        hostile_case{"cut_sequence", "a\xe2\x82", "a\xe2\x82", "a\\\\xE2\\\\x82"},
        hostile_case{"escape_cut_short", "a\\x4", "a\\x5Cx4", "a\\\\x5Cx4"}),
    case_name());

// The same name, escaped by the daemon or raw, is one file.
TEST_F(report_test, EscapedAndRawFormsAreOneFile)
{
    // The first path holds the four characters \x0A, the second a real newline; they must meet in
    // one row with the count 2.
    build({complaint("/usr/bin/a", "a", "/etc/x\\x0Ay", "modified"),
           complaint("/usr/bin/a", "a", "/etc/x\ny", "modified")});
    EXPECT_NE(text().find("1 file,"), std::string::npos) << text();
    EXPECT_NE(text().find("    modified 2x '/etc/x\\x0Ay'\n"), std::string::npos) << text();
}

// A name not verified is another file in each working directory, and
// another than the verified path of the same text.
TEST_F(report_test, NamesNotVerifiedByWorkingDirectory)
{
    canned relative = complaint("/usr/bin/a", "a", "conf", "modified");
    relative.path_verified = "no";
    relative.cwd = "/etc";
    // Differs from the first in the working directory alone, which is enough to make it another
    // file.
    canned elsewhere = relative;
    elsewhere.cwd = "/srv";
    canned absolute = complaint("/usr/bin/a", "a", "/etc/conf", "modified");
    canned absolute_unverified = absolute;
    absolute_unverified.path_verified = "no";
    // Five complaints, four files: the relative name in /etc comes twice and is counted 2x. Rows
    // sort by path ('/' before 'c'), then the verified before the unverified, then by working
    // directory.
    build({relative, elsewhere, relative, absolute, absolute_unverified});
    EXPECT_EQ(text(),
              "/usr/bin/a (a): 4 files, 0 created, 5 modified, first seen 2026-12-25 10:00:00, "
              "last seen 2026-12-25 10:00:00\n"
              "    modified 1x '/etc/conf'\n"
              "    modified 1x '/etc/conf' (name not verified)\n"
              "    modified 2x 'conf' (name not verified; working directory '/etc')\n"
              "    modified 1x 'conf' (name not verified; working directory '/srv')\n");
}

// Entries carrying the complaints' MESSAGE_ID that the daemon never writes.
TEST_F(report_test, EntriesNotTheDaemonsAreNotUnderstood)
{
    canned no_path = complaint("/usr/bin/a", "a", "", "modified");
    no_path.path.reset();
    canned no_operation = complaint("/usr/bin/a", "a", "/etc/a", "");
    no_operation.operation.reset();
    // The field is taken when absent or "no"; a "yes" makes the whole entry not understood and is
    // not read as verified.
    canned verified_yes = complaint("/usr/bin/a", "a", "/etc/a", "modified");
    verified_yes.path_verified = "yes";
    build({
        no_path,
        no_operation,
        verified_yes,
        complaint("/usr/bin/a", "a", "", "modified"),
        complaint("/usr/bin/a", "a", "/etc/a", "deleted"),
        complaint("/usr/bin/a", "a", "/etc/a", "Modified"),
        complaint("/usr/bin/a", "a", "/" + std::string(REPORT_FIELD_MAX, 'p'), "modified"),
        complaint("/usr/bin/" + std::string(REPORT_FIELD_MAX, 'e'), "a", "/etc/a", "modified"),
        complaint("/usr/bin/a", std::string(REPORT_FIELD_MAX + 1, 'c'), "/etc/a", "modified"),
        // The longest field taken: a path of 4095 bytes, each escaped.
        complaint("/usr/bin/a", "a", std::string(REPORT_FIELD_MAX / 4, 'x'), "created"),
    });
    // Nine refused, one taken: an entry not understood is left out of the complaint count. The
    // three oversized fields are each longer than REPORT_FIELD_MAX, the process name by a single
    // byte.
    EXPECT_EQ(report_not_understood(*report.table), 9);
    EXPECT_EQ(report_complaint_count(*report.table), 1);
    EXPECT_NE(text().find("    created 1x '" + std::string(REPORT_FIELD_MAX / 4, 'x') + "'\n"),
              std::string::npos);
}

// The longest field escaped again still ends its line.
TEST_F(report_test, LongestFieldOfControlBytesKeepsItsLine)
{
    // Exactly REPORT_FIELD_MAX bytes, so still accepted; each grows to the four characters \x01
    // when printed, making the path four times as long as the field.
    std::string controls(REPORT_FIELD_MAX, '\x01');
    build({complaint("/usr/bin/a", "a", controls, "modified"),
           complaint("/usr/bin/a", "a", "/etc/b", "modified")});
    std::string escaped;
    for (std::size_t i = 0; i < controls.size(); ++i)
        escaped += "\\x01";
    std::string out = text();
    // Searched together with the next row, so that a cut in the long path, a lost quote or a lost
    // newline is noticed. The control byte sorts before '/', which puts the long path first.
    EXPECT_NE(out.find("    modified 1x '" + escaped + "'\n    modified 1x '/etc/b'\n"),
              std::string::npos);
}

TEST_F(report_test, ProcessNamesBeyondTheLimitAreCut)
{
    // All for one executable and one file, so that nothing but the number of process names goes
    // over a limit.
    std::vector<canned> entries;
    for (int i = 0; i < REPORT_COMMS_MAX + 3; ++i)
        entries.push_back(complaint("/usr/bin/a", "n" + std::to_string(i), "/etc/a", "modified"));
    build(entries);
    std::string out = text();
    // The names are listed in the order they came and not sorted, as sorting would put n10 before
    // n2.
    std::string listed = "(n0";
    for (int i = 1; i < REPORT_COMMS_MAX; ++i)
        listed += ", n" + std::to_string(i);
    EXPECT_EQ(out.find("/usr/bin/a " + listed + ", ...): 1 file,"), 0u) << out;
    // The name n15 is the last listed under a limit of 16 and is written out here, so it has to
    // follow a change of REPORT_COMMS_MAX. "more_processes" says in JSON what the "..." says in
    // the table.
    EXPECT_NE(json().find("\"n15\"],\"more_processes\":true,\"files\":1"), std::string::npos);
}

TEST_F(report_test, FilesAndExecutablesBeyondTheLimits)
{
    // The order matters: the first executable has to use up the files before the others come. Its
    // file /f/0 does not serve them, as files are kept per executable.
    std::vector<canned> entries;
    for (int i = 0; i < REPORT_FILES_MAX + 2; ++i)
        entries.push_back(complaint("/usr/bin/many", "m", "/f/" + std::to_string(i), "modified"));
    for (int i = 0; i < REPORT_EXECUTABLES_MAX + 5; ++i)
        entries.push_back(complaint("/usr/bin/e" + std::to_string(i), "e", "/f/0", "modified"));
    build(entries);
    // The first executable's files fill the table; the other executables
    // get a row each up to their limit, without files.
    EXPECT_EQ(report_complaint_count(*report.table), REPORT_FILES_MAX + 2 + REPORT_EXECUTABLES_MAX + 5);
    // Left out are the 2 files too many of the first executable, one complaint for each of the
    // 9999 others that got a row, and the 6 of e9999 to e10004, which got none: 10007 in all. They
    // remain in the complaint count above.
    EXPECT_EQ(report_left_out(*report.table), 2 + (REPORT_EXECUTABLES_MAX - 1) + 6);
    std::string out = text();
    // The limits are written out from here on: 100000 files listed, while the 100002 modified
    // include the two that are not.
    EXPECT_EQ(out.find("/usr/bin/many (m): 100000 files, 0 created, 100002 modified"), 0u);
    EXPECT_NE(out.find("    and 2 more complaints about files not listed (at most 100000 files are)\n"),
              std::string::npos);
    // The first executable takes one of the 10000 rows, so e9998 is the last to get one and e9999
    // the first without.
    EXPECT_NE(out.find("/usr/bin/e9998 (e): 0 files"), std::string::npos);
    EXPECT_EQ(out.find("/usr/bin/e9999 (e)"), std::string::npos);
    EXPECT_NE(json().find("\"reports\":[],\"unlisted\":1}"), std::string::npos);
}

TEST_F(report_test, ReadErrorKeepsWhatWasRead)
{
    // The error arrives on the call after the last entry. build() has already checked that a table
    // was returned in spite of it.
    build({complaint("/usr/bin/a", "a", "/etc/a", "modified")}, 0, -EBADMSG);
    EXPECT_EQ(report.read_error, -EBADMSG);
    EXPECT_EQ(report_complaint_count(*report.table), 1);
}

// The --since forms, in local time (UTC here) where they name a day.
struct since_case {
    const char* name;
    const char* text;
    // An optional, because 0 is a valid result (the epoch itself) and cannot also stand for a
    // refusal.
    std::optional<std::int64_t> seconds;  // none: refused
};

class since_forms : public ::testing::TestWithParam<since_case> {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_P(since_forms, Parse)
{
    const since_case& c = GetParam();
    // A fixed present, so that the forms counted back from now have exact results.
    const std::time_t now = 1798192800;  // 2026-12-25 10:00:00 UTC
    // A value that no case expects. A refused text must leave it as it was, so that a caller's
    // earlier value survives a bad argument.
    std::int64_t usec = -7;
    bool read = parse_since(c.text, now, usec);
    if (c.seconds) {
        ASSERT_TRUE(read);
        EXPECT_EQ(usec, *c.seconds * 1000000);
    } else {
        EXPECT_FALSE(read);
        EXPECT_EQ(usec, -7);
    }
}

// 1798106400 is 2026-12-24 10:00:00 UTC, so midnight of that day is 36000 s less and 09:30:15 is
// 1785 s less. Twelve digits of days are accepted and held at the epoch, although their
// microseconds would not fit in 64 bits; thirteen digits are refused.
INSTANTIATE_TEST_SUITE_P(
    report, since_forms,
    ::testing::Values(
        since_case{"epoch_seconds", "@1798192800", 1798192800},
        since_case{"epoch_zero", "@0", 0},
        since_case{"epoch_last_year_9999", "@253402300799", 253402300799},
        since_case{"epoch_beyond_9999", "@253402300800", std::nullopt},
        since_case{"epoch_empty", "@", std::nullopt},
        since_case{"epoch_negative", "@-5", std::nullopt},
        since_case{"epoch_sign", "@+5", std::nullopt},
        since_case{"bare_number", "1798192800", std::nullopt},
        since_case{"day", "2026-12-24", 1798106400 - 36000},
        since_case{"day_and_minute", "2026-12-24 09:30", 1798106400 - 1800},
        since_case{"day_and_second", "2026-12-24 09:30:15", 1798106400 - 1785},
        since_case{"with_t", "2026-12-24T09:30:15", 1798106400 - 1785},
        since_case{"first_day", "1970-01-01", 0},
        since_case{"leap_day", "2024-02-29", 1709164800},
        since_case{"no_leap_day", "2026-02-29", std::nullopt},
        since_case{"april_31", "2026-04-31", std::nullopt},
        since_case{"month_13", "2026-13-01", std::nullopt},
        since_case{"day_0", "2026-12-00", std::nullopt},
        since_case{"hour_24", "2026-12-24 24:00", std::nullopt},
        since_case{"minute_60", "2026-12-24 23:60", std::nullopt},
        since_case{"before_1970", "1969-12-31", std::nullopt},
        since_case{"short_year", "26-12-24", std::nullopt},
        since_case{"one_digit_month", "2026-1-24", std::nullopt},
        since_case{"trailing_space", "2026-12-24 ", std::nullopt},
        since_case{"trailing_text", "2026-12-24 09:30:15x", std::nullopt},
        since_case{"hour_only", "2026-12-24 09", std::nullopt},
        since_case{"hour_ago", "-1h", 1798192800 - 3600},
        since_case{"seconds_ago", "-90s", 1798192800 - 90},
        since_case{"minutes_ago", "-15m", 1798192800 - 900},
        since_case{"days_ago", "-7d", 1798192800 - 7 * 86400},
        since_case{"zero_ago", "-0h", 1798192800},
        since_case{"before_the_epoch_is_the_epoch", "-999999999999d", 0},
        since_case{"too_many_digits", "-9999999999999d", std::nullopt},
        since_case{"no_unit", "-5", std::nullopt},
        since_case{"no_count", "-h", std::nullopt},
        since_case{"unknown_unit", "-5w", std::nullopt},
        since_case{"two_units", "-1h30m", std::nullopt},
        since_case{"words", "yesterday", std::nullopt},
        since_case{"empty", "", std::nullopt}),
    case_name());

TEST(report_time, TimesWritten)
{
    setenv("TZ", "UTC", 1);
    tzset();
    time_text out;
    // The fraction is dropped and not rounded: 999999 microseconds past the second still reads
    // 10:00:00.
    EXPECT_STREQ(local_time_text(T0 + 999999, out), "2026-12-25 10:00:00");
    EXPECT_STREQ(utc_time_text(T0, out), "2026-12-25T10:00:00Z");
    // In the POSIX form the sign is the reverse of the usual one: CET-1 is an hour ahead of UTC,
    // so 10:00 is written as 11:00 locally while the UTC text stays the same.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_STREQ(local_time_text(T0, out), "2026-12-25 11:00:00");
    EXPECT_STREQ(utc_time_text(T0, out), "2026-12-25T10:00:00Z");
    // TZ belongs to the whole process, so it is put back to UTC for tests that run after this one.
    setenv("TZ", "UTC", 1);
    tzset();
}

}  // namespace
