// Why a write is reported or passed over: one table of the verdict at each
// of its stages (the path record against its call and its file's type, the
// place against the watched trees and the file systems, the names against
// the filter, the file's status at the delayed judgement), each case with
// the reason it draws. Cases of the names stage also go through the analysis,
// which reports the write or names the reason on the debug line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/classify.h"
#include "analysis/complaints.h"
#include "analysis/verdict.h"
#include "analysis_fixture.h"
#include "case_name.h"

namespace {

// Milliseconds since the epoch, the unit of the write events; file times are in nanoseconds, so
// change_ns converts before the two meet. The 123 ms past the whole second keep a comparison in
// whole seconds from passing by luck.
constexpr long long EVENT_MS = 1'700'000'000'123LL;
// A later open for writing of the same file by another call.
constexpr long long LATER_OPEN_MS = EVENT_MS + 500;
// Device, inode and a flag that the identity is known, in the order identity_at fills them. A
// default file_identity stands for a record that gave none.
constexpr file_identity RECORDED{0x801, 4242, true};
// Differs from RECORDED in the inode alone, so a case with a replaced file fails if only the
// device is compared.
constexpr file_identity OTHER{0x801, 9999, true};

// What stands at the path when the delayed judgement looks. With missing, status_for returns
// before it reads the size or the time, so those two columns of such a case have no effect.
enum class at_path { same_file, replaced, missing };
enum class content { empty, non_empty };
// When the file last changed (the later of ctime and mtime), against the
// event's time, or the later open's (all of them after the event's).
enum class last_change {
    // Three milliseconds after the event, clear of the margin, so the change counts without its
    // help.
    after,
    // One millisecond inside the margin. With just_before_margin, one millisecond outside, it
    // brackets the limit; a change exactly at the limit is not covered by the table.
    within_margin,
    just_before_margin,
    long_before,
    after_the_later_open,
    within_margin_of_the_later_open,
    before_the_later_open,
};
// Both none and time_unknown reach the facts with a time of -1; only opened_again_later tells them
// apart.
enum class later_open { none, at_its_time, time_unknown };

// Turns a named moment into nanoseconds since the epoch, as file_status holds them. For after:
// 1'700'000'000'123 + 3 ms gives 1'700'000'000'126'000'000 ns.
long long change_ns(last_change when)
{
    long long ms = 0;
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a last_change added without its time. Without a case here it would fall through as time 0.
    switch (when) {
    case last_change::after: ms = EVENT_MS + 3; break;
    case last_change::within_margin: ms = EVENT_MS - FILE_TIME_MARGIN_MS + 1; break;
    case last_change::just_before_margin: ms = EVENT_MS - FILE_TIME_MARGIN_MS - 1; break;
    // A whole day before the event, in milliseconds.
    case last_change::long_before: ms = EVENT_MS - 86'400'000; break;
    case last_change::after_the_later_open: ms = LATER_OPEN_MS + 3; break;
    case last_change::within_margin_of_the_later_open:
        ms = LATER_OPEN_MS - FILE_TIME_MARGIN_MS + 1;
        break;
    // This is EVENT_MS - FILE_TIME_MARGIN_MS + 499, so whatever the margin is, the change lies
    // inside the event's own margin and outside the later open's. That is why the table expects a
    // report for it and not unchanged.
    case last_change::before_the_later_open: ms = LATER_OPEN_MS - FILE_TIME_MARGIN_MS - 1; break;
    }
    // About 1.7e18, which fits in a signed 64-bit number (up to about 9.2e18).
    return ms * 1'000'000;
}

// Chooses the branch of the test below, and with it which fields of a verdict_case are read; the
// fields of other stages are ignored.
enum class stage { record, place, names, later, complaint };

// One row of the table for all five stages. The defaults are neutral, so a builder sets only the
// fields its stage reads, and a new field with a neutral default leaves the existing rows as they
// are.
struct verdict_case {
    // Becomes part of the test's name through case_name, so it must be unique in the table, not
    // empty, and made of letters, digits and underscores; GoogleTest refuses duplicates and other
    // characters.
    const char* name = "";
    stage at = stage::record;
    // The path record and what its call may write.
    call_writes call{};
    bool named = false;
    bool created = false;
    // The S_IF* type bits of the file's mode; 0 when the record gave no mode, which the table
    // expects to pass as a regular file would.
    unsigned file_type = 0;
    // Where the file lies.
    bool outside_roots = false;
    // The type's name if the file lies on a memory or pseudo file system, null if not.
    const char* memory_file_system = nullptr;
    // Lifts the objection to a memory file system: the table expects tmpfs with this set to be
    // reported, and tmpfs without it to be passed over.
    bool watched_as_asked = false;
    // The names and the filter's one entry of each list, if any.
    std::string path;
    const char* comm = "writer";
    // Null leaves the filter's list of file names empty; ignore_comm does the same for process
    // names.
    const char* ignore_file = nullptr;
    const char* ignore_comm = nullptr;
    // The write and its file at the delayed judgement.
    write_kind kind = write_kind::truncated;
    at_path found = at_path::same_file;
    content size = content::non_empty;
    last_change when = last_change::after;
    later_open later = later_open::none;
    // When set, the test passes neither the write nor the file's status, so found, size and when
    // do not reach the verdict.
    bool reopens_a_creation = false;  // as it comes to wait
    // At the complaint: the executable of an earlier complaint about the same
    // path (null: none; "": one whose executable was not reported), and this
    // writer's ("": not reported).
    const char* earlier_exe = nullptr;
    // The empty string becomes a null exe in the writer. Only earlier_exe needs null as a third
    // state, for no earlier complaint.
    const char* exe = "";
    verdict expected = verdict::report;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// verdict_case. Without it a failure would print the bytes of the case.
void PrintTo(const verdict_case& c, std::ostream* out)
{
    *out << c.name;
}

// What a call whose meaning is known may do. A call that was not recognised is written
// call_writes{} in the table instead, with known left unset.
call_writes writing(bool creates, bool writes_existing)
{
    call_writes writes;
    // Without this the rows built here would be taken as unknown calls and draw unknown_call
    // instead of the reason they are meant for.
    writes.known = true;
    writes.creates = creates;
    writes.writes_existing = writes_existing;
    return writes;
}

verdict_case record_case(const char* name, call_writes call, bool named, bool created, verdict expected)
{
    verdict_case c;
    c.name = name;
    c.at = stage::record;
    c.call = call;
    c.named = named;
    c.created = created;
    c.expected = expected;
    return c;
}

// The name is fixed as present because a record without one is passed over as not_a_write,
// whatever its file's type, which would hide the type check.
verdict_case typed_case(const char* name, call_writes call, bool created, unsigned file_type,
                        verdict expected)
{
    verdict_case c = record_case(name, call, true, created, expected);
    c.file_type = file_type;
    return c;
}

// Sets nothing of the call, and the test leaves facts.call null for this stage, so the reason
// drawn can come only from the place.
verdict_case place_case(const char* name, bool outside_roots, const char* memory_file_system,
                        bool watched_as_asked, verdict expected)
{
    verdict_case c;
    c.name = name;
    c.at = stage::place;
    c.outside_roots = outside_roots;
    c.memory_file_system = memory_file_system;
    c.watched_as_asked = watched_as_asked;
    c.expected = expected;
    return c;
}

// The path is copied into the case, but name and ignore_file are kept as pointers; they must
// outlive the table, as string literals do.
verdict_case name_case(const char* name, std::string path, verdict expected,
                       const char* ignore_file = nullptr)
{
    verdict_case c;
    c.name = name;
    c.at = stage::names;
    c.path = std::move(path);
    c.ignore_file = ignore_file;
    c.expected = expected;
    return c;
}

// Leaves ignore_file null, so the filter holds the process name alone and a file name cannot be
// what stops the write.
verdict_case process_case(const char* name, const char* comm, const char* ignore_comm,
                          std::string path, verdict expected)
{
    verdict_case c = name_case(name, std::move(path), expected);
    c.comm = comm;
    c.ignore_comm = ignore_comm;
    return c;
}

verdict_case judged_case(const char* name, write_kind kind, at_path found, content size,
                         last_change when, verdict expected)
{
    verdict_case c;
    c.name = name;
    c.at = stage::later;
    c.kind = kind;
    c.found = found;
    c.size = size;
    c.when = when;
    c.expected = expected;
    return c;
}

// A judged_case with a second open added. The moments named after the later open are measured from
// LATER_OPEN_MS, 500 ms after the event, so they make sense only with later_open::at_its_time or
// time_unknown.
verdict_case later_open_case(const char* name, write_kind kind, at_path found, content size,
                             last_change when, later_open later, verdict expected)
{
    verdict_case c = judged_case(name, kind, found, size, when, expected);
    c.later = later;
    return c;
}

// Missing, empty and after only fill the parameters of judged_case. With reopens_a_creation set
// the test does not build them into the facts, so the verdict has to come from that flag alone.
verdict_case reopen_case(const char* name, write_kind kind, verdict expected)
{
    verdict_case c = judged_case(name, kind, at_path::missing, content::empty, last_change::after,
                                 expected);
    c.reopens_a_creation = true;
    return c;
}

// Null and the empty string differ for earlier_exe: null means that nothing was reported before,
// the empty string that a complaint was made without an executable.
verdict_case remembered_case(const char* name, const char* earlier_exe, const char* exe,
                             verdict expected)
{
    verdict_case c;
    c.name = name;
    c.at = stage::complaint;
    c.earlier_exe = earlier_exe;
    c.exe = exe;
    c.expected = expected;
    return c;
}

// Builds what a look at the path would have found at the delayed judgement, from the found, size
// and when columns.
file_status status_for(const verdict_case& c)
{
    // Left at its defaults this is a path with no file, which is what a missing case needs.
    file_status now;
    if (c.found == at_path::missing)
        return now;
    now.present = true;
    now.identity = c.found == at_path::same_file ? RECORDED : OTHER;
    // Any size above zero would do for non_empty; the table asks only whether the file is empty.
    now.size = c.size == content::empty ? 0 : 12;
    now.changed_ns = change_ns(c.when);
    // Five seconds older than ctime, so ctime is the later of the two and has to decide. The
    // opposite order is tested in either_file_time_counts.
    now.modified_ns = change_ns(c.when) - 5'000'000'000LL;  // mtime older than ctime
    return now;
}

// Runs the delayed judgement alone, with no other stage's facts set. The facts hold pointers to
// the arguments, so temporaries are fine here: they live until the call is over.
verdict judged(const write_event& write, const file_status& now)
{
    write_facts facts;
    facts.write = &write;
    facts.now = &now;
    return verdict_of(facts);
}

// analysis_test is already a GoogleTest fixture, so the parameter comes from WithParamInterface
// and not from TestWithParam, which would bring in a second Test base. The names and complaint
// stages need its captured log.
class write_verdict : public analysis_test, public ::testing::WithParamInterface<verdict_case> {};

TEST_P(write_verdict, reason)
{
    const verdict_case& c = GetParam();
    // Starts with nothing against the write. Each branch fills in its own stage only, and stages
    // left empty draw no reason, so the verdict shows the stage under test.
    write_facts facts;
    switch (c.at) {
    case stage::record: {
        // Points into the parameter, which GoogleTest keeps for the whole test.
        facts.call = &c.call;
        facts.named = c.named;
        facts.created = c.created;
        facts.file_type = c.file_type;
        EXPECT_EQ(verdict_of(facts), c.expected);
        return;
    }
    case stage::place: {
        facts.outside_roots = c.outside_roots;
        facts.memory_file_system = c.memory_file_system;
        facts.watched_as_asked = c.watched_as_asked;
        EXPECT_EQ(verdict_of(facts), c.expected);
        return;
    }
    // Checked twice: first verdict_of on facts built by hand, then the same write through
    // classify_write, so that the analysis is shown to use the same filter and to word the outcome
    // rightly.
    case stage::names: {
        write_filter settings = c.ignore_file != nullptr ? ignoring_files({c.ignore_file})
                                                         : write_filter{};
        if (c.ignore_comm != nullptr) {
            // The count has to be set along with the entry, since the array itself does not tell
            // how many of its places are in use.
            settings.ignore_comms[0] = c.ignore_comm;
            settings.ignore_comm_count = 1;
        }
        writer who{c.comm};
        facts.path = c.path.c_str();
        facts.who = &who;
        facts.filter = &settings;
        EXPECT_EQ(verdict_of(facts), c.expected);
        // The same write through the analysis: reported, or named on the
        // debug line of its reason.
        restart(settings);
        debug_lines_on();
        // No time and no identity (-1 and {}), as from records that gave neither. The kind is
        // truncated, so the report expected below is the one for a file that was not created.
        const write_event modified{write_kind::truncated, -1, {}};
        classify_write(analysis, who, c.path.c_str(), modified);
        if (c.expected != verdict::report) {
            EXPECT_TRUE(captured.reports.empty());
            // The whole list is compared, so a second line fails too. The words run straight into
            // the path: for /data/a.tmp the line is "ignoring temp file /data/a.tmp" and a
            // newline. The reasons of this stage all have words; a null text could not be joined
            // to the path.
            EXPECT_EQ(captured.debug_lines,
                      std::vector<std::string>{verdict_text(c.expected) + c.path + "\n"});
        } else {
            EXPECT_EQ(report_texts(), std::vector<std::string>{complaint(c.comm, c.path, false)});
            EXPECT_TRUE(captured.debug_lines.empty());
        }
        return;
    }
    case stage::later: {
        // The event carries RECORDED, so a case is the same file or a replaced one by what
        // status_for puts in the status.
        write_event write{c.kind, EVENT_MS, RECORDED};
        file_status now = status_for(c);
        facts.reopens_a_creation = c.reopens_a_creation;
        if (!c.reopens_a_creation) {  // as it comes to wait, the file is not looked at
            facts.write = &write;
            facts.now = &now;
        }
        facts.opened_again_later = c.later != later_open::none;
        // -1 is an unknown time. The table then expects the change to be left to the later open,
        // even where its time would otherwise be before that open.
        facts.later_open_ms = c.later == later_open::at_its_time ? LATER_OPEN_MS : -1;
        EXPECT_EQ(verdict_of(facts), c.expected);
        return;
    }
    case stage::complaint: {
        // Through the memory of the complaints, which gives this stage's fact.
        const char* path = "/data/f";
        // The earlier complaint comes from a process named "earlier" and the second from "writer",
        // so the row same_executable_again also shows that the path and the executable decide, not
        // the process name.
        if (c.earlier_exe != nullptr) {
            writer earlier{"earlier"};
            earlier.exe = c.earlier_exe[0] != '\0' ? c.earlier_exe : nullptr;
            complain(analysis.recent, earlier, path, false, path_form::verified);
        }
        // Drops the earlier complaint's report, so that the comparison below sees only what the
        // second one added.
        captured.reports.clear();
        writer who{"writer"};
        who.exe = c.exe[0] != '\0' ? c.exe : nullptr;
        complain(analysis.recent, who, path, false, path_form::verified);
        EXPECT_EQ(report_texts(), c.expected == verdict::report
                                      ? std::vector<std::string>{complaint("writer", path, false)}
                                      : std::vector<std::string>{});
        // The memory's own answer is checked by the reports above. This sets the matching fact by
        // hand and checks that the verdict turns it into the right reason.
        facts.recently_reported = c.expected == verdict::recently_reported;
        EXPECT_EQ(verdict_of(facts), c.expected);
        return;
    }
    }
}

using k = write_kind;
using at = at_path;
using sz = content;
using t = last_change;
using v = verdict;

// Rows run in the order of the stages. The long-extension rows fix a limit in bytes, not
// characters: ".ABCD" has four and is reported, ".abcdE" has five with a capital and is temporary,
// and two accented letters and an A also make five. That last literal is split before the A
// because A is a hexadecimal digit and would otherwise be read as part of the escape.
const verdict_case cases[] = {
    // 1. The path record against what its call may write (call_meaning.h).
    record_case("record_of_an_unknown_call", call_writes{}, true, false, v::unknown_call),
    record_case("record_of_an_unknown_call_creating", call_writes{}, true, true, v::unknown_call),
    record_case("unnamed_record_of_an_unknown_call", call_writes{}, false, false, v::not_a_write),
    record_case("created_by_a_creating_call", writing(true, false), true, true, v::report),
    record_case("created_by_a_call_that_creates_nothing", writing(false, true), true, true,
                v::not_a_write),
    record_case("existing_written", writing(false, true), true, false, v::report),
    record_case("existing_not_written", writing(true, false), true, false, v::not_a_write),
    record_case("call_that_writes_nothing", writing(false, false), true, false, v::not_a_write),
    record_case("null_name_of_a_writing_call", writing(true, true), false, false, v::not_a_write),
    record_case("null_name_created", writing(true, true), false, true, v::not_a_write),
    // Only regular files: a device node, FIFO or socket holds no data a power
    // cut could leave half written. A record without a mode is taken as it
    // always was.
    typed_case("regular_file_written", writing(false, true), false, S_IFREG, v::report),
    typed_case("regular_file_created", writing(true, false), true, S_IFREG, v::report),
    typed_case("no_mode_given", writing(false, true), false, 0, v::report),
    typed_case("character_device", writing(false, true), false, S_IFCHR, v::special_file),
    typed_case("block_device", writing(false, true), false, S_IFBLK, v::special_file),
    typed_case("fifo", writing(false, true), false, S_IFIFO, v::special_file),
    typed_case("socket", writing(false, true), false, S_IFSOCK, v::special_file),
    typed_case("directory", writing(false, true), false, S_IFDIR, v::special_file),
    typed_case("character_device_of_an_unknown_call", call_writes{}, false, S_IFCHR,
               v::unknown_call),
    typed_case("character_device_not_written", writing(true, false), false, S_IFCHR,
               v::not_a_write),

    // 2. Where the file lies: below a watched directory, on a file system
    // that keeps its files.
    place_case("below_a_root_keeping_its_files", false, nullptr, false, v::report),
    place_case("outside_the_roots", true, nullptr, false, v::outside_roots),
    place_case("outside_the_roots_on_tmpfs", true, "tmpfs", false, v::outside_roots),
    place_case("on_tmpfs_below_a_root_on_another", false, "tmpfs", false, v::memory_file_system),
    place_case("on_proc", false, "proc", false, v::memory_file_system),
    place_case("on_tmpfs_below_a_root_on_the_same_tmpfs", false, "tmpfs", true, v::report),

    // 3. Temporary-looking names.
    name_case("extension_tmp", "/data/a.tmp", v::temporary_name),
    name_case("extension_temp", "/data/a.temp", v::temporary_name),
    name_case("dot_tmp_inside", "/data/a.tmp.1", v::temporary_name),
    // The dot of a directory is not the file's: its own name has none.
    name_case("underscore_tmp_with_a_dot_elsewhere", "/data/b.c/x_tmp", v::report),
    name_case("underscore_tmp_without_any_dot", "/data/x_tmp", v::report),
    name_case("upper_case_tmp", "/data/a.TMP", v::report),
    name_case("temp_is_exact", "/data/a.temps", v::report),
    name_case("long_extension_with_capital", "/data/settings.json.Ab12Cd", v::temporary_name),
    name_case("long_extension_all_lower", "/data/settings.abcdef", v::report),
    name_case("four_byte_extension_with_capital", "/data/a.ABCD", v::report),
    // Only the file's own name counts: below a dotted directory, a name
    // without a dot of its own is no temporary one.
    name_case("extension_spanning_a_slash", "/etc/conf.d/Main", v::report),
    name_case("git_commit_message", "/srv/repo/.git/COMMIT_EDITMSG", v::report),
    name_case("git_reference_log", "/srv/repo/.git/logs/HEAD", v::report),
    name_case("sudoers_drop_in", "/etc/sudoers.d/Admins", v::report),
    name_case("below_a_dotted_home_directory", "/home/u/.config/App/State", v::report),
    name_case("below_a_directory_named_dot_tmp", "/data/.tmp/file", v::report),
    name_case("below_a_directory_named_underscore_tmp", "/data/x_tmp.d/file", v::report),
    name_case("temporary_below_a_dotted_directory", "/etc/conf.d/Main.tmp", v::temporary_name),
    name_case("mkstemp_name_below_a_dotted_directory", "/srv/repo/.git/index.Ab12Cd", v::temporary_name),
    name_case("dot_file", "/home/u/.profile", v::report),
    name_case("utf8_extension_of_five_bytes", "/data/f.\xc3\xa9\xc3\xa8" "A", v::temporary_name),
    name_case("utf8_extension_without_capital", "/data/f.\xc3\xa9\xc3\xa8\xc3\xa0", v::report),
    name_case("capital_only_in_last_byte", "/data/f.abcdE", v::temporary_name),
    name_case("plain", "/data/new.txt", v::report),
    // Ignored file names: the last component, whole.
    name_case("ignored_file_in_directory", "/d/x", v::ignored_file, "x"),
    name_case("ignored_file_below_same_named_directory", "/x/d/x", v::ignored_file, "x"),
    name_case("ignored_file_bare", "x", v::ignored_file, "x"),
    name_case("ignored_file_is_whole_component", "/d/ax", v::report, "x"),
    name_case("ignored_file_not_a_prefix", "/d/x.y", v::report, "x"),
    name_case("ignored_file_name_as_directory", "/x/d/y", v::report, "x"),
    name_case("ignored_file_not_a_suffix_of_component", "/d/xx", v::report, "x"),
    name_case("ignored_file_with_a_temporary_name", "/d/x.tmp", v::temporary_name, "x.tmp"),
    // Ignored processes: the name, whole and with its case.
    process_case("ignored_process", "vim", "vim", "/data/1", v::ignored_process),
    process_case("ignored_process_not_a_prefix", "vi", "vim", "/data/3", v::report),
    process_case("ignored_process_not_an_extension", "vim2", "vim", "/data/4", v::report),
    process_case("ignored_process_case_counts", "Vim", "vim", "/data/5", v::report),
    process_case("ignored_process_temporary_name", "vim", "vim", "/data/a.tmp", v::temporary_name),

    // 4. The delayed judgement. Created files: still the one made, and not
    // empty (times do not matter).
    judged_case("created_kept_non_empty", k::created, at::same_file, sz::non_empty, t::after, v::report),
    judged_case("created_kept_non_empty_old_times", k::created, at::same_file, sz::non_empty,
                t::long_before, v::report),
    judged_case("created_left_empty", k::created, at::same_file, sz::empty, t::after, v::empty),
    judged_case("created_then_replaced", k::created, at::replaced, sz::non_empty, t::after, v::replaced),
    judged_case("created_then_removed", k::created, at::missing, sz::empty, t::after, v::replaced),
    // Opened without truncation: the same file, changed since.
    judged_case("opened_and_written", k::opened, at::same_file, sz::non_empty, t::after, v::report),
    judged_case("opened_written_within_the_clock_margin", k::opened, at::same_file, sz::non_empty,
                t::within_margin, v::report),
    judged_case("opened_changed_just_before_the_margin", k::opened, at::same_file, sz::non_empty,
                t::just_before_margin, v::unchanged),
    judged_case("opened_never_written_lock_or_flush", k::opened, at::same_file, sz::non_empty,
                t::long_before, v::unchanged),
    judged_case("opened_empty_lock_file", k::opened, at::same_file, sz::empty, t::long_before,
                v::unchanged),
    // Emptied through the descriptor (ftruncate, as logrotate's copytruncate
    // does): rewritten in place, empty as it is.
    judged_case("opened_emptied_since", k::opened, at::same_file, sz::empty, t::after, v::report),
    judged_case("opened_emptied_within_the_clock_margin", k::opened, at::same_file, sz::empty,
                t::within_margin, v::report),
    judged_case("opened_emptied_then_replaced", k::opened, at::replaced, sz::empty, t::after,
                v::replaced),
    judged_case("opened_then_replaced_by_a_rename", k::opened, at::replaced, sz::non_empty, t::after,
                v::replaced),
    judged_case("opened_then_removed", k::opened, at::missing, sz::empty, t::after, v::replaced),
    // Truncated: unless still the same file and empty.
    judged_case("truncated_and_rewritten", k::truncated, at::same_file, sz::non_empty, t::after, v::report),
    judged_case("truncated_rewritten_old_times", k::truncated, at::same_file, sz::non_empty,
                t::long_before, v::report),
    judged_case("truncated_lock_file_left_empty", k::truncated, at::same_file, sz::empty, t::after,
                v::empty),
    judged_case("truncated_then_replaced", k::truncated, at::replaced, sz::non_empty, t::after, v::report),
    judged_case("truncated_then_replaced_by_an_empty_file", k::truncated, at::replaced, sz::empty,
                t::after, v::report),
    judged_case("truncated_then_removed", k::truncated, at::missing, sz::empty, t::after, v::report),
    // Opened without truncation, then opened for writing by another call,
    // whose judgement comes later and counts every change from its time on:
    // a change from then on is its to weigh (apt-get's lock, truncated by
    // dpkg); one before it is this open's.
    later_open_case("opened_emptied_by_a_later_truncation", k::opened, at::same_file, sz::empty,
                    t::after_the_later_open, later_open::at_its_time, v::changed_by_a_later_open),
    later_open_case("opened_changed_after_a_later_open", k::opened, at::same_file, sz::non_empty,
                    t::after_the_later_open, later_open::at_its_time, v::changed_by_a_later_open),
    later_open_case("opened_changed_within_the_margin_of_a_later_open", k::opened, at::same_file,
                    sz::non_empty, t::within_margin_of_the_later_open, later_open::at_its_time,
                    v::changed_by_a_later_open),
    later_open_case("opened_changed_before_a_later_open", k::opened, at::same_file, sz::non_empty,
                    t::before_the_later_open, later_open::at_its_time, v::report),
    later_open_case("opened_changed_and_a_later_open_of_unknown_time", k::opened, at::same_file,
                    sz::non_empty, t::before_the_later_open, later_open::time_unknown,
                    v::changed_by_a_later_open),
    later_open_case("opened_unchanged_with_a_later_open", k::opened, at::same_file, sz::non_empty,
                    t::long_before, later_open::at_its_time, v::unchanged),
    later_open_case("opened_replaced_with_a_later_open", k::opened, at::replaced, sz::non_empty,
                    t::after_the_later_open, later_open::at_its_time, v::replaced),
    // A truncation or a creation is no open that another's change explains:
    // the first destroyed the old data itself, the second made the file.
    later_open_case("truncated_with_a_later_open", k::truncated, at::same_file, sz::non_empty,
                    t::after_the_later_open, later_open::at_its_time, v::report),
    later_open_case("created_with_a_later_open", k::created, at::same_file, sz::non_empty,
                    t::after_the_later_open, later_open::at_its_time, v::report),
    // Opened again by the program that created it, while the creation waits.
    reopen_case("reopened_creation_truncated", k::truncated, v::reopened_creation),
    reopen_case("reopened_creation_opened", k::opened, v::reopened_creation),

    // 5. The paths reported last, each with the executable that wrote it.
    remembered_case("first_complaint_about_the_path", nullptr, "/usr/bin/cp", v::report),
    remembered_case("same_executable_again", "/usr/bin/cp", "/usr/bin/cp", v::recently_reported),
    remembered_case("another_executable", "/usr/bin/install", "/usr/bin/cp", v::report),
    remembered_case("executable_not_reported_then_reported", "", "/usr/bin/cp", v::report),
    remembered_case("executable_reported_then_not", "/usr/bin/cp", "", v::report),
    remembered_case("executable_not_reported_either_time", "", "", v::recently_reported),
};

// Each row becomes a test of its own, such as table/write_verdict.reason/extension_tmp, which can
// be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(table, write_verdict, ::testing::ValuesIn(cases), case_name());

// Begins with something against the write at several stages at once and lifts one objection at a
// time, so each expectation shows which reason comes next. The order of the steps is the order of
// the stages, and a step moved elsewhere would test something else.
TEST(write_verdict_stages, first_reason_in_the_order_of_the_stages)
{
    const call_writes nothing = writing(false, false);
    const write_filter settings = ignoring_files({"x"});
    const writer who{"sh"};
    const write_event write{k::created, EVENT_MS, RECORDED};
    // A default status: no file at the path, so a created file counts as replaced.
    const file_status gone;
    write_facts facts;
    facts.call = &nothing;
    facts.named = true;
    facts.outside_roots = true;
    // Temporary by its extension but not the ignored name "x", so only the temporary-name reason
    // can apply until the path is changed below.
    facts.path = "/d/x.tmp";
    facts.who = &who;
    facts.filter = &settings;
    facts.write = &write;
    facts.now = &gone;
    EXPECT_EQ(verdict_of(facts), v::not_a_write);
    // A null call takes the record's stage out, although the record still counts as named.
    facts.call = nullptr;
    EXPECT_EQ(verdict_of(facts), v::outside_roots);
    facts.outside_roots = false;
    EXPECT_EQ(verdict_of(facts), v::temporary_name);
    facts.path = "/d/x";
    EXPECT_EQ(verdict_of(facts), v::ignored_file);
    // Without a filter the names stage no longer objects to /d/x, and the delayed judgement is
    // reached.
    facts.filter = nullptr;
    // The write and the missing file stay in the facts, so this shows that a reopened creation is
    // decided before the file's status is weighed.
    facts.reopens_a_creation = true;
    EXPECT_EQ(verdict_of(facts), v::reopened_creation);
    facts.reopens_a_creation = false;
    EXPECT_EQ(verdict_of(facts), v::replaced);
    // Set while the file is still gone: the delayed judgement keeps its reason, and an earlier
    // complaint counts only if nothing else speaks against the write.
    facts.recently_reported = true;
    EXPECT_EQ(verdict_of(facts), v::replaced);
    // Taking the status away ends the delayed judgement, even with the write still set.
    facts.now = nullptr;
    EXPECT_EQ(verdict_of(facts), v::recently_reported);
    facts.recently_reported = false;
    EXPECT_EQ(verdict_of(facts), v::report) << "not judged later";
    EXPECT_EQ(verdict_of(write_facts{}), v::report) << "nothing against it";
}

// The same method for the two reasons the test above leaves out: the file's type belongs to the
// record's stage, before the place, and the file system comes after the roots but before the
// names.
TEST(write_verdict_stages, a_special_file_and_a_memory_file_system_in_their_places)
{
    const call_writes writes = writing(false, true);
    const write_filter settings = ignoring_files({"x"});
    const writer who{"sh"};
    write_facts facts;
    facts.call = &writes;
    facts.named = true;
    facts.file_type = S_IFCHR;
    facts.outside_roots = true;
    facts.memory_file_system = "devtmpfs";
    facts.path = "/d/x";
    facts.who = &who;
    facts.filter = &settings;
    EXPECT_EQ(verdict_of(facts), v::special_file) << "before the place";
    facts.file_type = S_IFREG;
    EXPECT_EQ(verdict_of(facts), v::outside_roots);
    facts.outside_roots = false;
    EXPECT_EQ(verdict_of(facts), v::memory_file_system) << "before the names";
    // The file system's type stays set; the flag alone has to lift the objection, which lets the
    // ignored name x come through.
    facts.watched_as_asked = true;
    EXPECT_EQ(verdict_of(facts), v::ignored_file);
}

// The verdicts are listed by hand in two groups, those without debug words and those with them. A
// new verdict has to be added to one of the lists to be covered.
TEST(write_verdict_stages, each_reason_passed_over_has_its_own_debug_words)
{
    for (verdict silent : {v::report, v::not_a_write, v::reopened_creation, v::unchanged,
                           v::changed_by_a_later_open, v::replaced, v::empty, v::recently_reported})
        EXPECT_EQ(verdict_text(silent), nullptr);
    std::vector<std::string> texts;
    for (verdict reason : {v::unknown_call, v::special_file, v::outside_roots,
                           v::memory_file_system, v::temporary_name, v::ignored_process,
                           v::ignored_file}) {
        // Must stop the test and not just record a failure, because the lines below make and
        // compare strings from this pointer.
        ASSERT_NE(verdict_text(reason), nullptr);
        // Compares with the texts gathered so far only, which still covers every pair: seven
        // reasons give 21 comparisons.
        for (const std::string& other : texts)
            EXPECT_NE(other, verdict_text(reason));
        texts.emplace_back(verdict_text(reason));
    }
    // The space at the end belongs to the text, since the path is appended directly after it.
    EXPECT_STREQ(verdict_text(v::temporary_name), "ignoring temp file ");
    EXPECT_STREQ(verdict_text(v::unknown_call), "ignoring a call whose system-call record was lost: ");
    EXPECT_STREQ(verdict_text(v::outside_roots), "ignoring a write outside the watched directories: ");
}

// The two reasons whose line names what the facts said: the kind of file,
// the file system's type.
struct detail_case {
    const char* name;
    verdict reason;
    // Goes into the facts beside memory_file_system; verdict_detail has to pick the one that
    // belongs to the reason. The row for /proc/self/comm sets both and expects the file system's
    // name.
    unsigned file_type;
    const char* memory_file_system;
    const char* path;
    // The complete line with its newline, compared exactly.
    const char* line;
};

void PrintTo(const detail_case& c, std::ostream* out)
{
    *out << c.name;
}

class debug_line_details : public analysis_test, public ::testing::WithParamInterface<detail_case> {};

// Follows the path of a debug line with a detail: verdict_detail takes it from the facts by the
// reason, and log_passed_over puts it in parentheses between the reason's words and the path.
TEST_P(debug_line_details, named_in_parentheses)
{
    const detail_case& c = GetParam();
    write_facts facts;
    facts.file_type = c.file_type;
    facts.memory_file_system = c.memory_file_system;
    debug_lines_on();
    log_passed_over(c.reason, c.path, verdict_detail(c.reason, facts));
    EXPECT_EQ(captured.debug_lines, std::vector<std::string>{c.line});
}

// In name_escaped the newline in the path must come out as the four characters \x0A, so that a
// file's name cannot break the log line in two. The last row gives both a type and a file system
// with a reason that uses neither, and expects no parentheses.
const detail_case detail_cases[] = {
    {"character_device", v::special_file, S_IFCHR, nullptr, "/dev/null",
     "ignoring a write to a special file (character device): /dev/null\n"},
    {"block_device", v::special_file, S_IFBLK, nullptr, "/dev/sda",
     "ignoring a write to a special file (block device): /dev/sda\n"},
    {"fifo", v::special_file, S_IFIFO, nullptr, "/data/pipe",
     "ignoring a write to a special file (FIFO): /data/pipe\n"},
    {"socket", v::special_file, S_IFSOCK, nullptr, "/run/s",
     "ignoring a write to a special file (socket): /run/s\n"},
    {"tmpfs", v::memory_file_system, 0, "tmpfs", "/run/x.txt",
     "ignoring a write on a memory or pseudo file system (tmpfs): /run/x.txt\n"},
    {"proc", v::memory_file_system, S_IFREG, "proc", "/proc/self/comm",
     "ignoring a write on a memory or pseudo file system (proc): /proc/self/comm\n"},
    {"name_escaped", v::memory_file_system, 0, "tmpfs", "/dev/shm/a\nb",
     "ignoring a write on a memory or pseudo file system (tmpfs): /dev/shm/a\\x0Ab\n"},
    {"other_reasons_name_no_detail", v::outside_roots, S_IFCHR, "tmpfs", "/x",
     "ignoring a write outside the watched directories: /x\n"},
};

INSTANTIATE_TEST_SUITE_P(reasons, debug_line_details, ::testing::ValuesIn(detail_cases), case_name());

TEST(write_verdict_without_record_facts, unknown_identity_and_time_err_on_reporting)
{
    // The fields are present, identity, size, changed_ns and modified_ns. Both times are 0, far
    // before the event, so a verdict of report here cannot come from a recent change.
    file_status other_non_empty{true, OTHER, 5, 0, 0};
    file_status other_empty{true, OTHER, 0, 0, 0};
    // No identity: any file at the path counts as the same.
    EXPECT_EQ(judged({k::created, EVENT_MS, {}}, other_non_empty), v::report);
    // With RECORDED in the event the same empty file would count as a replacement and be reported,
    // as in truncated_then_replaced_by_an_empty_file. Without an identity it counts as the
    // truncated file, left empty.
    EXPECT_EQ(judged({k::truncated, EVENT_MS, {}}, other_empty), v::empty);
    // No time: every file counts as changed.
    EXPECT_EQ(judged({k::opened, -1, RECORDED}, {true, RECORDED, 5, 0, 0}), v::report);
    EXPECT_EQ(judged({k::opened, -1, {}}, other_non_empty), v::report);
}

// status_for makes mtime the older of the two in the table, so a judgement that read ctime alone
// would pass there. This test puts the recent time first in one field and then in the other.
TEST(write_verdict_without_record_facts, either_file_time_counts)
{
    // ctime is a day before the event and mtime 3 ms after it.
    file_status now{true, RECORDED, 5, change_ns(t::long_before), change_ns(t::after)};
    EXPECT_EQ(judged({k::opened, EVENT_MS, RECORDED}, now), v::report) << "mtime after";
    std::swap(now.changed_ns, now.modified_ns);
    EXPECT_EQ(judged({k::opened, EVENT_MS, RECORDED}, now), v::report) << "ctime after";
}

}  // namespace
