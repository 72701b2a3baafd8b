// The complaint report from canned journal entries: grouping by executable,
// the counts and times, the order, the filter of --since, hostile names in
// the text and in JSON, entries that are not the daemon's, the devices of a
// fleet, the limits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "report/report.h"
#include "report/report_time.h"

namespace {

constexpr std::uint64_t SECOND = 1000000;
// 2026-12-25 10:00:00 UTC.
constexpr std::uint64_t T0 = 1798192800 * SECOND;
constexpr const char* MACHINE = "0123456789abcdef0123456789abcdef";

// One canned entry; a field left unset is absent from it. By default it is
// the daemon's, under its unit on the device "dev1".
struct canned {
    std::optional<std::string> exe, comm, path, operation, cwd, path_verified;
    std::optional<std::string> uid = "0", unit = "quillward.service", process = "quillward",
                               transport = "journal", machine_id = MACHINE, host = "dev1";
    std::uint64_t usec = T0;
};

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

// The same complaint on another device.
canned on_device(canned c, std::string machine_id, std::string host)
{
    c.machine_id = std::move(machine_id);
    c.host = std::move(host);
    return c;
}

std::string_view view(const std::optional<std::string>& field)
{
    return field ? std::string_view(*field) : std::string_view();
}

journal_entry entry_of(const canned& c)
{
    journal_entry entry;
    entry.complaint = {view(c.exe), view(c.comm), view(c.path), view(c.cwd), view(c.operation),
                       view(c.path_verified)};
    entry.origin = {view(c.uid), view(c.unit), view(c.process), view(c.transport),
                    view(c.machine_id), view(c.host)};
    entry.realtime_usec = c.usec;
    return entry;
}

struct built {
    report_table* table = nullptr;
    ~built() { free_report(table); }
};

class report_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table's times are local: UTC here, so that they are known.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void build(const std::vector<canned>& entries, report_settings settings = {})
    {
        free_report(report.table);
        report.table = new_report(settings);
        ASSERT_NE(report.table, nullptr);
        for (const canned& c : entries)
            take_entry(*report.table, entry_of(c));
        finish_report(*report.table);
    }

    void build(const std::vector<canned>& entries, std::uint64_t since)
    {
        report_settings settings;
        settings.since_usec = since;
        build(entries, settings);
    }

    template <typename Print>
    std::string captured(Print print)
    {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        EXPECT_NE(out, nullptr);
        EXPECT_TRUE(print(out));
        std::fclose(out);
        std::string result(text, size);
        std::free(text);
        return result;
    }

    std::string text()
    {
        return captured([&](std::FILE* out) { return print_report_text(*report.table, out); });
    }

    std::string json()
    {
        return captured([&](std::FILE* out) { return print_report_json(*report.table, out); });
    }

    built report;
};

TEST_F(report_test, GroupsByExecutableWithCountsAndTimes)
{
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
    EXPECT_EQ(report_not_the_daemons(*report.table), 0);
    // Two distinct files for python (settings.json created and modified is one
    // file); the executable with more files first; files by path, created
    // before modified.
    EXPECT_EQ(text(),
              "/usr/bin/python3.11 (python3, worker): 2 files, 2 created, 2 modified, on 1 device, "
              "first seen 2026-12-25 10:00:00, last seen 2026-12-25 10:02:00\n"
              "    created 1x '/etc/app/new'\n"
              "    created 1x '/etc/app/settings.json'\n"
              "    modified 2x '/etc/app/settings.json'\n"
              "/usr/bin/sed (sed): 1 file, 0 created, 1 modified, on 1 device, "
              "first seen 2026-12-25 10:00:05, last seen 2026-12-25 10:00:05\n"
              "    modified 1x '/etc/hosts'\n");
    EXPECT_EQ(json(),
              "{\"host\":\"dev1\",\"machine_id\":\"0123456789abcdef0123456789abcdef\",\"devices\":1,"
              "\"executable\":\"/usr/bin/python3.11\","
              "\"processes\":[\"python3\",\"worker\"],\"files\":2,\"created\":2,\"modified\":2,"
              "\"first_seen\":\"2026-12-25T10:00:00Z\",\"last_seen\":\"2026-12-25T10:02:00Z\","
              "\"reports\":[{\"path\":\"/etc/app/new\",\"operation\":\"created\",\"count\":1},"
              "{\"path\":\"/etc/app/settings.json\",\"operation\":\"created\",\"count\":1},"
              "{\"path\":\"/etc/app/settings.json\",\"operation\":\"modified\",\"count\":2}]}\n"
              "{\"host\":\"dev1\",\"machine_id\":\"0123456789abcdef0123456789abcdef\",\"devices\":1,"
              "\"executable\":\"/usr/bin/sed\","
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
    build({complaint("/usr/bin/b", "b", "/etc/b", "modified"), unnamed,
           complaint("/usr/bin/a", "a", "/etc/a", "modified"),
           complaint("/usr/bin/z", "z", "/etc/z", "modified"),
           complaint("/usr/bin/z", "z", "/etc/z", "modified")});
    std::string out = text();
    std::size_t z = out.find("/usr/bin/z (z)"), a = out.find("/usr/bin/a (a)"),
                b = out.find("/usr/bin/b (b)"), unknown = out.find("(unknown executable):");
    ASSERT_NE(unknown, std::string::npos) << out;
    EXPECT_LT(z, a);
    EXPECT_LT(a, b);
    EXPECT_LT(b, unknown);
    EXPECT_NE(json().find("\"executable\":null,\"processes\":[]"), std::string::npos) << json();
}

TEST_F(report_test, SinceLeavesOutEarlierComplaints)
{
    build({complaint("/usr/bin/a", "a", "/etc/old", "modified", T0 - SECOND),
           complaint("/usr/bin/a", "a", "/etc/at", "modified", T0),
           complaint("/usr/bin/b", "b", "/etc/b", "created", T0 - 3600 * SECOND),
           complaint("/usr/bin/a", "a", "/etc/later", "created", T0 + SECOND)},
          T0);
    EXPECT_EQ(report_complaint_count(*report.table), 2);
    EXPECT_EQ(text(),
              "/usr/bin/a (a): 2 files, 1 created, 1 modified, on 1 device, first seen 2026-12-25 10:00:00, "
              "last seen 2026-12-25 10:00:01\n"
              "    modified 1x '/etc/at'\n"
              "    created 1x '/etc/later'\n");
}

TEST_F(report_test, EmptyJournalPrintsNothing)
{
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
    std::string field;       // as the journal holds it
    std::string in_text;     // as the table writes it
    std::string in_json;     // the JSON string's text between its quotes
};

class hostile_names : public report_test, public ::testing::WithParamInterface<hostile_case> {};

TEST_P(hostile_names, InPathExecutableAndProcessName)
{
    const hostile_case& c = GetParam();
    canned entry = complaint("/usr/bin/" + c.field, c.field, "/etc/" + c.field, "modified");
    entry.cwd = "/home/" + c.field;
    entry.path_verified = "no";
    build({entry});
    EXPECT_EQ(text(), "/usr/bin/" + c.in_text + " (" + c.in_text +
                          "): 1 file, 0 created, 1 modified, on 1 device, first seen 2026-12-25 10:00:00, "
                          "last seen 2026-12-25 10:00:00\n    modified 1x '/etc/" + c.in_text +
                          "' (name not verified; working directory '/home/" + c.in_text + "')\n");
    EXPECT_EQ(json(), "{\"host\":\"dev1\",\"machine_id\":\"0123456789abcdef0123456789abcdef\",\"devices\":1,\"executable\":\"/usr/bin/" +
                          c.in_json + "\",\"processes\":[\"" + c.in_json +
                          "\"],\"files\":1,\"created\":0,\"modified\":1,\"first_seen\":"
                          "\"2026-12-25T10:00:00Z\",\"last_seen\":\"2026-12-25T10:00:00Z\","
                          "\"reports\":[{\"path\":\"/etc/" + c.in_json +
                          "\",\"operation\":\"modified\",\"count\":1,\"verified\":false,"
                          "\"cwd\":\"/home/" + c.in_json + "\"}]}\n");
}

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
    canned elsewhere = relative;
    elsewhere.cwd = "/srv";
    canned absolute = complaint("/usr/bin/a", "a", "/etc/conf", "modified");
    canned absolute_unverified = absolute;
    absolute_unverified.path_verified = "no";
    build({relative, elsewhere, relative, absolute, absolute_unverified});
    EXPECT_EQ(text(),
              "/usr/bin/a (a): 4 files, 0 created, 5 modified, on 1 device, first seen 2026-12-25 10:00:00, "
              "last seen 2026-12-25 10:00:00\n"
              "    modified 1x '/etc/conf'\n"
              "    modified 1x '/etc/conf' (name not verified)\n"
              "    modified 2x 'conf' (name not verified; working directory '/etc')\n"
              "    modified 1x 'conf' (name not verified; working directory '/srv')\n");
}

// Entries of the daemon, by their trusted fields, with complaint fields it
// never writes.
TEST_F(report_test, MalformedEntriesOfTheDaemonAreNotUnderstood)
{
    canned no_path = complaint("/usr/bin/a", "a", "", "modified");
    no_path.path.reset();
    canned no_operation = complaint("/usr/bin/a", "a", "/etc/a", "");
    no_operation.operation.reset();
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
    EXPECT_EQ(report_not_understood(*report.table), 9);
    EXPECT_EQ(report_complaint_count(*report.table), 1);
    EXPECT_NE(text().find("    created 1x '" + std::string(REPORT_FIELD_MAX / 4, 'x') + "'\n"),
              std::string::npos);
}

// The longest field escaped again still ends its line.
TEST_F(report_test, LongestFieldOfControlBytesKeepsItsLine)
{
    std::string controls(REPORT_FIELD_MAX, '\x01');
    build({complaint("/usr/bin/a", "a", controls, "modified"),
           complaint("/usr/bin/a", "a", "/etc/b", "modified")});
    std::string escaped;
    for (std::size_t i = 0; i < controls.size(); ++i)
        escaped += "\\x01";
    std::string out = text();
    EXPECT_NE(out.find("    modified 1x '" + escaped + "'\n    modified 1x '/etc/b'\n"),
              std::string::npos);
}

TEST_F(report_test, ProcessNamesBeyondTheLimitAreCut)
{
    std::vector<canned> entries;
    for (int i = 0; i < REPORT_COMMS_MAX + 3; ++i)
        entries.push_back(complaint("/usr/bin/a", "n" + std::to_string(i), "/etc/a", "modified"));
    build(entries);
    std::string out = text();
    std::string listed = "(n0";
    for (int i = 1; i < REPORT_COMMS_MAX; ++i)
        listed += ", n" + std::to_string(i);
    EXPECT_EQ(out.find("/usr/bin/a " + listed + ", ...): 1 file,"), 0u) << out;
    EXPECT_NE(json().find("\"n15\"],\"more_processes\":true,\"files\":1"), std::string::npos);
}

// Entries anyone may write with the complaints' MESSAGE_ID (logger
// --journald as nobody) are left out, and counted on a line of their own.
TEST_F(report_test, EntriesNotWrittenByTheDaemonAreCountedApart)
{
    canned forged = complaint("/usr/sbin/sshd", "sshd", "/etc/shadow", "modified");
    forged.uid = "65534";
    forged.unit.reset();
    forged.process = "logger";
    canned forged_too = forged;
    forged_too.path = "/etc/passwd";
    forged_too.operation = "created";
    build({forged, complaint("/usr/bin/dash", "sh", "/etc/hosts", "modified"), forged_too});
    EXPECT_EQ(report_complaint_count(*report.table), 1);
    EXPECT_EQ(report_not_the_daemons(*report.table), 2);
    EXPECT_EQ(text(),
              "/usr/bin/dash (sh): 1 file, 0 created, 1 modified, on 1 device, first seen "
              "2026-12-25 10:00:00, last seen 2026-12-25 10:00:00\n"
              "    modified 1x '/etc/hosts'\n"
              "2 entries with the complaints' MESSAGE_ID not written by the daemon, left out\n");
    std::string out = json();
    EXPECT_EQ(out.find("sshd"), std::string::npos) << out;
    EXPECT_NE(out.find("}\n{\"not_written_by_the_daemon\":2}\n"), std::string::npos) << out;

    // Nothing but them: no row, the line still.
    build({forged});
    EXPECT_EQ(report_complaint_count(*report.table), 0);
    EXPECT_EQ(text(), "1 entries with the complaints' MESSAGE_ID not written by the daemon, left out\n");
    EXPECT_EQ(json(), "{\"not_written_by_the_daemon\":1}\n");
}

// Before the start, a forged entry is not counted either.
TEST_F(report_test, SinceAppliesToEntriesNotTheDaemons)
{
    canned forged = complaint("/usr/bin/x", "x", "/etc/x", "modified", T0 - SECOND);
    forged.uid = "1000";
    build({forged}, T0);
    EXPECT_EQ(report_not_the_daemons(*report.table), 0);
}

// The daemon run as another user counts only when the report is told so.
TEST_F(report_test, DaemonUsers)
{
    canned as_user = complaint("/usr/bin/a", "a", "/etc/a", "modified");
    as_user.uid = "998";
    build({as_user});
    EXPECT_EQ(report_not_the_daemons(*report.table), 1);
    report_settings settings;
    settings.users.uids[settings.users.count++] = 998;
    build({as_user}, settings);
    EXPECT_EQ(report_complaint_count(*report.table), 1);
}

constexpr const char* MACHINE_B = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr const char* MACHINE_C = "cccccccccccccccccccccccccccccccc";

// A fleet: rows stay one per executable, with the number of devices each
// wrote on; by device, a block per device with its own rows.
class fleet_report : public report_test {
protected:
    std::vector<canned> fleet()
    {
        return {
            complaint("/usr/bin/app", "app", "/data/app.conf", "modified", T0),
            on_device(complaint("/usr/bin/app", "app", "/data/app.conf", "modified", T0 + SECOND),
                      MACHINE_B, "dev2"),
            on_device(complaint("/usr/bin/app", "app", "/data/app.conf", "modified", T0 + 2 * SECOND),
                      MACHINE_C, "dev0"),
            on_device(complaint("/usr/bin/dash", "sh", "/etc/hosts", "created", T0 + 3 * SECOND),
                      MACHINE_B, "dev2"),
            complaint("/usr/bin/app", "app", "/data/app.conf", "modified", T0 + 4 * SECOND),
        };
    }
};

TEST_F(fleet_report, RowsCountTheirDevices)
{
    build(fleet());
    EXPECT_EQ(text(),
              "/usr/bin/app (app): 1 file, 0 created, 4 modified, on 3 devices, first seen "
              "2026-12-25 10:00:00, last seen 2026-12-25 10:00:04\n"
              "    modified 4x '/data/app.conf'\n"
              "/usr/bin/dash (sh): 1 file, 1 created, 0 modified, on 1 device, first seen "
              "2026-12-25 10:00:03, last seen 2026-12-25 10:00:03\n"
              "    created 1x '/etc/hosts'\n");
    std::string out = json();
    EXPECT_EQ(out.find("{\"host\":null,\"machine_id\":null,\"devices\":3,\"executable\":\"/usr/bin/app\""),
              0u)
        << out;
    EXPECT_NE(out.find("\n{\"host\":\"dev2\",\"machine_id\":\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\","
                       "\"devices\":1,\"executable\":\"/usr/bin/dash\""),
              std::string::npos)
        << out;
}

TEST_F(fleet_report, BlocksByDevice)
{
    report_settings settings;
    settings.by_device = true;
    build(fleet(), settings);
    // Devices by host name; each device's rows as the rows of one device.
    EXPECT_EQ(text(),
              "device dev0 (cccccccccccccccccccccccccccccccc): 1 executable, 0 created, 1 modified, "
              "first seen 2026-12-25 10:00:02, last seen 2026-12-25 10:00:02\n"
              "    /usr/bin/app (app): 1 file, 0 created, 1 modified, first seen 2026-12-25 10:00:02, "
              "last seen 2026-12-25 10:00:02\n"
              "        modified 1x '/data/app.conf'\n"
              "device dev1 (0123456789abcdef0123456789abcdef): 1 executable, 0 created, 2 modified, "
              "first seen 2026-12-25 10:00:00, last seen 2026-12-25 10:00:04\n"
              "    /usr/bin/app (app): 1 file, 0 created, 2 modified, first seen 2026-12-25 10:00:00, "
              "last seen 2026-12-25 10:00:04\n"
              "        modified 2x '/data/app.conf'\n"
              "device dev2 (bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb): 2 executables, 1 created, 1 modified, "
              "first seen 2026-12-25 10:00:01, last seen 2026-12-25 10:00:03\n"
              "    /usr/bin/app (app): 1 file, 0 created, 1 modified, first seen 2026-12-25 10:00:01, "
              "last seen 2026-12-25 10:00:01\n"
              "        modified 1x '/data/app.conf'\n"
              "    /usr/bin/dash (sh): 1 file, 1 created, 0 modified, first seen 2026-12-25 10:00:03, "
              "last seen 2026-12-25 10:00:03\n"
              "        created 1x '/etc/hosts'\n");
    std::string out = json();
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "{\"host\":\"dev0\",\"machine_id\":\"cccccccccccccccccccccccccccccccc\",\"created\":0,"
              "\"modified\":1,\"first_seen\":\"2026-12-25T10:00:02Z\",\"last_seen\":"
              "\"2026-12-25T10:00:02Z\",\"executables\":[{\"executable\":\"/usr/bin/app\","
              "\"processes\":[\"app\"],\"files\":1,\"created\":0,\"modified\":1,\"first_seen\":"
              "\"2026-12-25T10:00:02Z\",\"last_seen\":\"2026-12-25T10:00:02Z\",\"reports\":[{\"path\":"
              "\"/data/app.conf\",\"operation\":\"modified\",\"count\":1}]}]}\n");
    EXPECT_NE(out.find("\"executables\":[{\"executable\":\"/usr/bin/app\",\"processes\":[\"app\"],"
                       "\"files\":1,\"created\":0,\"modified\":1,\"first_seen\":\"2026-12-25T10:00:01Z\","
                       "\"last_seen\":\"2026-12-25T10:00:01Z\",\"reports\":[{\"path\":\"/data/app.conf\","
                       "\"operation\":\"modified\",\"count\":1}]},{\"executable\":\"/usr/bin/dash\""),
              std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

// A device is named by the host name of its latest entry, whatever the
// order in which the entries are read; a name is escaped as any other.
TEST_F(fleet_report, DeviceNamedByItsLatestEntry)
{
    report_settings settings;
    settings.by_device = true;
    build({on_device(complaint("/usr/bin/a", "a", "/etc/a", "modified", T0 + 5 * SECOND), MACHINE, "new\x1b"),
           on_device(complaint("/usr/bin/a", "a", "/etc/b", "modified", T0), MACHINE, "old")},
          settings);
    EXPECT_EQ(text().find("device new\\x1B (0123456789abcdef0123456789abcdef): "), 0u) << text();
    EXPECT_EQ(json().find("{\"host\":\"new\\\\x1B\""), 0u) << json();
}

// Beyond the limit of devices: by executable the complaints are still
// rows, whose devices are those counted; by device they are left out.
TEST_F(fleet_report, DevicesBeyondTheLimit)
{
    report_settings settings;
    settings.limits.devices = 2;
    build(fleet(), settings);
    EXPECT_EQ(report_left_out(*report.table), 0);
    EXPECT_EQ(text().find("/usr/bin/app (app): 1 file, 0 created, 4 modified, on 2 devices,"), 0u) << text();
    settings.by_device = true;
    build(fleet(), settings);
    EXPECT_EQ(report_left_out(*report.table), 1);  // the one of dev0, the third device read
    EXPECT_EQ(report_complaint_count(*report.table), 5);
    EXPECT_EQ(text().find("device dev0"), std::string::npos) << text();
}

// What is beyond the limits is counted and left out of the lists: small
// limits here, the same code as the defaults.
TEST_F(report_test, FilesAndExecutablesBeyondTheLimits)
{
    report_settings settings;
    settings.limits.files = 10;
    settings.limits.rows = 5;
    std::vector<canned> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back(complaint("/usr/bin/many", "m", "/f/" + std::to_string(i), "modified"));
    for (int i = 0; i < 7; ++i)
        entries.push_back(complaint("/usr/bin/e" + std::to_string(i), "e", "/f/0", "modified"));
    build(entries, settings);
    // The first executable's files fill the table; the other executables
    // get a row each up to their limit, without files.
    EXPECT_EQ(report_complaint_count(*report.table), 12 + 7);
    EXPECT_EQ(report_left_out(*report.table), 2 + 4 + 3);
    std::string out = text();
    EXPECT_EQ(out.find("/usr/bin/many (m): 10 files, 0 created, 12 modified"), 0u) << out;
    EXPECT_NE(out.find("    and 2 more complaints about files not listed (the limits of the report "
                       "were reached)\n"),
              std::string::npos);
    EXPECT_NE(out.find("/usr/bin/e3 (e): 0 files"), std::string::npos) << out;
    EXPECT_EQ(out.find("/usr/bin/e4 (e)"), std::string::npos) << out;
    EXPECT_NE(json().find("\"reports\":[],\"unlisted\":1}"), std::string::npos);
}

// The names kept are bounded together: a path beyond the budget is not
// listed, the others are.
TEST_F(report_test, NamesBeyondTheirBudgetAreNotListed)
{
    report_settings settings;
    settings.limits.name_bytes = 40;  // "/usr/bin/a", "a", then 29 bytes of paths
    build({complaint("/usr/bin/a", "a", "/" + std::string(30, 'p'), "modified"),
           complaint("/usr/bin/a", "a", "/etc/short", "modified")},
          settings);
    EXPECT_EQ(report_left_out(*report.table), 1);
    EXPECT_EQ(text(),
              "/usr/bin/a (a): 1 file, 0 created, 2 modified, on 1 device, first seen "
              "2026-12-25 10:00:00, last seen 2026-12-25 10:00:00\n"
              "    modified 1x '/etc/short'\n"
              "    and 1 more complaints about files not listed (the limits of the report were "
              "reached)\n");
}

// The --since forms, each read in a time zone of its own (TZ, from tzdata):
// the instant, in seconds since the epoch and microseconds within them, or
// how it is refused.
struct since_case {
    const char* name;
    const char* zone;
    const char* text;
    std::optional<std::int64_t> seconds;  // none: refused, as `refusal` says
    std::int64_t usec = 0;
    since_reading refusal = since_reading::not_a_time;
};

class since_forms : public ::testing::TestWithParam<since_case> {
protected:
    void TearDown() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_P(since_forms, Parse)
{
    const since_case& c = GetParam();
    setenv("TZ", c.zone, 1);
    tzset();
    const std::time_t now = 1798192800;  // 2026-12-25 10:00:00 UTC
    std::int64_t usec = -7;
    clock_change change;
    since_reading read = parse_since(c.text, now, usec, &change);
    if (c.seconds) {
        ASSERT_EQ(read, since_reading::read);
        EXPECT_EQ(usec, *c.seconds * 1000000 + c.usec);
    } else {
        EXPECT_EQ(read, c.refusal);
        EXPECT_EQ(usec, -7);
    }
}

constexpr auto NOT_READ = std::nullopt;
constexpr auto SKIPPED = since_reading::no_such_local_time;

INSTANTIATE_TEST_SUITE_P(
    report, since_forms,
    ::testing::Values(
        // Seconds since the epoch, and ago: no zone in them.
        since_case{"epoch_seconds", "UTC", "@1798192800", 1798192800},
        since_case{"epoch_zero", "UTC", "@0", 0},
        since_case{"epoch_last_year_9999", "UTC", "@253402300799", 253402300799},
        since_case{"epoch_beyond_9999", "UTC", "@253402300800", NOT_READ},
        since_case{"epoch_empty", "UTC", "@", NOT_READ},
        since_case{"epoch_negative", "UTC", "@-5", NOT_READ},
        since_case{"epoch_sign", "UTC", "@+5", NOT_READ},
        since_case{"bare_number", "UTC", "1798192800", NOT_READ},
        since_case{"hour_ago", "Europe/Berlin", "-1h", 1798192800 - 3600},
        since_case{"seconds_ago", "UTC", "-90s", 1798192800 - 90},
        since_case{"minutes_ago", "UTC", "-15m", 1798192800 - 900},
        since_case{"days_ago", "UTC", "-7d", 1798192800 - 7 * 86400},
        since_case{"zero_ago", "UTC", "-0h", 1798192800},
        since_case{"before_the_epoch_is_the_epoch", "UTC", "-999999999999d", 0},
        since_case{"too_many_digits", "UTC", "-9999999999999d", NOT_READ},
        since_case{"no_unit", "UTC", "-5", NOT_READ},
        since_case{"no_count", "UTC", "-h", NOT_READ},
        since_case{"unknown_unit", "UTC", "-5w", NOT_READ},
        since_case{"two_units", "UTC", "-1h30m", NOT_READ},
        since_case{"words", "UTC", "yesterday", NOT_READ},
        since_case{"empty", "UTC", "", NOT_READ},
        // Local dates and times.
        since_case{"day", "UTC", "2026-12-24", 1798106400 - 36000},
        since_case{"day_and_minute", "UTC", "2026-12-24 09:30", 1798106400 - 1800},
        since_case{"day_and_second", "UTC", "2026-12-24 09:30:15", 1798106400 - 1785},
        since_case{"with_t", "UTC", "2026-12-24T09:30:15", 1798106400 - 1785},
        since_case{"with_lower_case_t", "UTC", "2026-12-24t09:30:15", 1798106400 - 1785},
        since_case{"first_day", "UTC", "1970-01-01", 0},
        since_case{"leap_day", "UTC", "2024-02-29", 1709164800},
        since_case{"no_leap_day", "UTC", "2026-02-29", NOT_READ},
        since_case{"no_leap_day_in_2100", "UTC", "2100-02-29", NOT_READ},
        since_case{"leap_day_in_2000", "UTC", "2000-02-29", 951782400},
        since_case{"april_31", "UTC", "2026-04-31", NOT_READ},
        since_case{"month_13", "UTC", "2026-13-01", NOT_READ},
        since_case{"day_0", "UTC", "2026-12-00", NOT_READ},
        since_case{"hour_24", "UTC", "2026-12-24 24:00", NOT_READ},
        since_case{"minute_60", "UTC", "2026-12-24 23:60", NOT_READ},
        since_case{"second_61", "UTC", "2026-12-24 23:59:61", NOT_READ},
        since_case{"before_1970", "UTC", "1969-12-31", NOT_READ},
        since_case{"short_year", "UTC", "26-12-24", NOT_READ},
        since_case{"one_digit_month", "UTC", "2026-1-24", NOT_READ},
        since_case{"trailing_space", "UTC", "2026-12-24 ", NOT_READ},
        since_case{"trailing_text", "UTC", "2026-12-24 09:30:15x", NOT_READ},
        since_case{"hour_only", "UTC", "2026-12-24 09", NOT_READ},
        since_case{"local_in_berlin_winter", "Europe/Berlin", "2026-12-25 11:00", 1798192800},
        since_case{"local_in_new_york", "America/New_York", "2026-12-25 05:00", 1798192800},
        since_case{"local_fraction", "Europe/Berlin", "2026-12-25 11:00:00.25", 1798192800, 250000},
        // RFC 3339, as the JSON writes its times, in any zone.
        since_case{"json_first_seen", "Europe/Berlin", "2026-12-25T10:00:00Z", 1798192800},
        since_case{"lower_case_z", "Asia/Tokyo", "2026-12-25t10:00:00z", 1798192800},
        since_case{"space_and_z", "UTC", "2026-12-25 10:00:00Z", 1798192800},
        since_case{"minutes_and_z", "UTC", "2026-12-25T10:00Z", 1798192800},
        since_case{"offset_east", "America/New_York", "2026-12-25T12:00:00+02:00", 1798192800},
        since_case{"offset_west", "UTC", "2026-12-25T04:30:00-05:30", 1798192800},
        since_case{"offset_minus_zero", "Asia/Tokyo", "2026-12-25T10:00:00-00:00", 1798192800},
        since_case{"offset_crosses_the_day", "UTC", "2026-12-26T09:00:00+23:00", 1798192800},
        since_case{"fraction", "UTC", "2026-12-25T10:00:00.5Z", 1798192800, 500000},
        since_case{"fraction_of_microseconds", "UTC", "2026-12-25T10:00:00.123456Z", 1798192800, 123456},
        // Past the microseconds: the next one, so that no earlier complaint is taken.
        since_case{"fraction_rounded_up", "UTC", "2026-12-25T10:00:00.1234561Z", 1798192800, 123457},
        since_case{"fraction_of_nines_carries", "UTC", "2026-12-25T10:00:00.999999999Z", 1798192801},
        since_case{"fraction_zeros_past_micro", "UTC", "2026-12-25T10:00:00.100000000Z", 1798192800, 100000},
        since_case{"leap_second", "UTC", "2016-12-31T23:59:60Z", 1483228800},
        since_case{"offset_before_the_epoch", "UTC", "1970-01-01T08:00:00+09:00", 0},
        since_case{"fraction_without_digits", "UTC", "2026-12-25T10:00:00.Z", NOT_READ},
        since_case{"fraction_of_ten_digits", "UTC", "2026-12-25T10:00:00.1234567890Z", NOT_READ},
        since_case{"fraction_without_seconds", "UTC", "2026-12-25T10:00.5Z", NOT_READ},
        since_case{"offset_hour_24", "UTC", "2026-12-25T10:00:00+24:00", NOT_READ},
        since_case{"offset_minute_60", "UTC", "2026-12-25T10:00:00+01:60", NOT_READ},
        since_case{"offset_without_colon", "UTC", "2026-12-25T10:00:00+0100", NOT_READ},
        since_case{"offset_of_hours_only", "UTC", "2026-12-25T10:00:00+01", NOT_READ},
        since_case{"date_and_z", "UTC", "2026-12-25Z", NOT_READ},
        since_case{"z_and_more", "UTC", "2026-12-25T10:00:00ZZ", NOT_READ},
        // The clock put forward: the skipped hour is refused, its edges are read.
        since_case{"berlin_spring_gap", "Europe/Berlin", "2026-03-29 02:30", NOT_READ, 0, SKIPPED},
        since_case{"berlin_spring_gap_start", "Europe/Berlin", "2026-03-29 02:00", NOT_READ, 0, SKIPPED},
        since_case{"berlin_before_the_gap", "Europe/Berlin", "2026-03-29 01:59:59", 1774745999},
        since_case{"berlin_after_the_gap", "Europe/Berlin", "2026-03-29 03:00", 1774746000},
        since_case{"new_york_spring_gap", "America/New_York", "2026-03-08 02:30", NOT_READ, 0, SKIPPED},
        since_case{"lord_howe_half_hour_gap", "Australia/Lord_Howe", "2026-10-04 02:15", NOT_READ, 0,
                   SKIPPED},
        since_case{"gap_with_an_offset_is_read", "Europe/Berlin", "2026-03-29T02:30:00+01:00", 1774747800},
        // The clock put back: the hour it goes through twice is its earlier instant.
        since_case{"berlin_autumn_twice", "Europe/Berlin", "2026-10-25 02:30", 1792888200},
        since_case{"berlin_autumn_first_second", "Europe/Berlin", "2026-10-25 02:00", 1792886400},
        since_case{"berlin_autumn_after", "Europe/Berlin", "2026-10-25 03:00", 1792893600},
        since_case{"new_york_autumn_twice", "America/New_York", "2026-11-01 01:30", 1793511000},
        since_case{"sao_paulo_midnight_twice", "America/Sao_Paulo", "2019-02-16 23:30", 1550367000},
        // Midnight skipped: a date alone is the first instant of its day, a
        // time is refused; a day skipped whole is refused.
        since_case{"sao_paulo_day_without_midnight", "America/Sao_Paulo", "2018-11-04", 1541300400},
        since_case{"sao_paulo_skipped_midnight", "America/Sao_Paulo", "2018-11-04 00:30", NOT_READ, 0,
                   SKIPPED},
        since_case{"apia_skipped_day", "Pacific/Apia", "2011-12-30", NOT_READ, 0, SKIPPED},
        since_case{"apia_day_after", "Pacific/Apia", "2011-12-31", 1325239200},
        // Every valid time of a zone: mktime's -1 is a second before the epoch.
        since_case{"tokyo_second_before_the_epoch", "Asia/Tokyo", "1970-01-01 08:59:59", 0},
        since_case{"tokyo_the_epoch", "Asia/Tokyo", "1970-01-01 09:00:00", 0},
        since_case{"tokyo_after_the_epoch", "Asia/Tokyo", "1970-01-01 09:00:01", 1},
        since_case{"tokyo_first_day", "Asia/Tokyo", "1970-01-02", 54000}),
    case_name());

// A skipped time names the zones on either side of the change.
TEST(report_time, SkippedTimeNamesTheClocksChange)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::int64_t usec = 0;
    clock_change change;
    EXPECT_EQ(parse_since("2026-03-29 02:30", 0, usec, &change), since_reading::no_such_local_time);
    EXPECT_STREQ(change.before, "CET");
    EXPECT_STREQ(change.after, "CEST");
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(report_time, TimesWritten)
{
    setenv("TZ", "UTC", 1);
    tzset();
    time_text out;
    EXPECT_STREQ(local_time_text(T0 + 999999, out), "2026-12-25 10:00:00");
    EXPECT_STREQ(utc_time_text(T0, out), "2026-12-25T10:00:00Z");
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_STREQ(local_time_text(T0, out), "2026-12-25 11:00:00");
    EXPECT_STREQ(utc_time_text(T0, out), "2026-12-25T10:00:00Z");
    setenv("TZ", "UTC", 1);
    tzset();
}

}  // namespace
