// The command line as the operator meets it: every rejection of the real
// executable with its message, errno text, channel and exit status, and every
// accepted form as the parser fills the settings. Nothing here reaches the
// kernel: the operand of a rejection row does not exist, so a row wrongly
// accepted ends in "realpath" instead of installing a rule.
#include <gtest/gtest.h>

#include <climits>

#include "command_lines.h"
#include "daemon/command_line.h"
#include "daemon/settings.h"
#include "daemon_process.h"
#include "output_channel.h"

using namespace quillward_test;

namespace {

// Checks command lines in two ways, both driven by tables. The tests of rejections, of help and
// version, and of a report without a journal start the real executable through run_to_exit and
// compare its standard output, standard error, log entries, notifications and exit status. The
// tests of accepted and report forms call parse_arguments in the test process on an argv_array and
// look at the result and the settings it filled. Both tables build long option lists with
// repeated(), so the limits can be tried on either side: ten ignores pass and eleven fail, fifteen
// ignore files pass and sixteen fail.
const std::string MISSING = "/nonexistent-quillward-operand";

// One command line that must fail, with what it must leave behind. Rows are filled by position, so
// a new field belongs at the end with a default, or every row has to change.
struct rejection {
    const char* name;
    words args;
    const char* message;  // the daemon's, before ": Invalid argument"
    // Depends on how far the parse got: standard error if --debug had been read by the time of the
    // rejection, otherwise the system log. The rows that ask for a report have their own rule,
    // given beside them in the table.
    channel where;
    // Holds only the text after the program's path and colon; the test adds those and the newline.
    // Null means that standard error must not contain a parser line at all.
    const char* getopt_says = nullptr;  // the parser's own diagnostic, if any
};

// Many rows differ only in word order, because the parse stops at the first word it rejects. "-d 5
// --debug" goes to the system log, since --debug was not reached, while "--debug -d 5" goes to
// standard error. A lack of paths is found only after all options are read, so there a trailing
// --debug still counts. Long options may be shortened while the prefix is unique: --deb is
// accepted as --debug, but --ign fits both --ignore and --ignore-file.
std::vector<rejection> rejections()
{
    // Gives 22 words, from "-i n0" to "-i n10", one ignore more than the ten that accepted_forms()
    // shows to pass. Short and long forms share the count, so five -i and six --ignore= are too
    // many as well.
    const words eleven_short = repeated("-i", 11);
    // Fifteen good names fill the list, then a sixteenth breaks two rules at once. The expected
    // message is the one about the number, which fixes the order of the checks: the count comes
    // before the search for a slash.
    const words sixteen_files = repeated("-f", 15) + words{"-f", "sub/name"};
    return {
        {"nothing at all", {}, "No paths specified", channel::system_log},
        {"debug only", {"--debug"}, "No paths specified", channel::standard_error},
        {"debug prefix only", {"--deb"}, "No paths specified", channel::standard_error},
        {"options only", {"-i", "a", "-f", "b", "--create-delay=3"}, "No paths specified",
         channel::system_log},
        {"options only, debug last", {"-i", "a", "--debug"}, "No paths specified",
         channel::standard_error},
        {"eleven short ignores", eleven_short + words{MISSING}, "Too many ignores",
         channel::system_log},
        {"eleven long ignores", words{"--debug"} + repeated("--ignore", 11) + words{MISSING},
         "Too many ignores", channel::standard_error},
        {"eleven mixed ignores", repeated("-i", 5) + repeated("--ignore=", 6) + words{MISSING},
         "Too many ignores", channel::system_log},
        {"debug seen only after the eleventh ignore", eleven_short + words{"--debug", MISSING},
         "Too many ignores", channel::system_log},
        {"sixteen short ignore files", repeated("-f", 16) + words{MISSING},
         "Too many ignore files", channel::system_log},
        {"sixteen long ignore files", words{"--debug"} + repeated("--ignore-file", 16) + words{MISSING},
         "Too many ignore files", channel::standard_error},
        {"sixteenth ignore file holds a slash", sixteen_files + words{MISSING},
         "Too many ignore files", channel::system_log},
        {"ignore file sub/name", {"-f", "sub/name", MISSING}, "No / allowed in ignore filename",
         channel::system_log},
        {"ignore file with a slash, debug", {"--debug", "--ignore-file=/etc", MISSING},
         "No / allowed in ignore filename", channel::standard_error},
        {"ambiguous prefix ign", {"--ign", "x", MISSING}, "Unrecognized arguments",
         channel::system_log, "option '--ign' is ambiguous; possibilities: '--ignore' '--ignore-file'"},
        {"short d does not exist", {"-d", "5", MISSING}, "Unrecognized arguments",
         channel::system_log, "invalid option -- 'd'"},
        {"short d, debug seen before", {MISSING, "--debug", "-d", "5"}, "Unrecognized arguments",
         channel::standard_error, "invalid option -- 'd'"},
        {"short d, debug after it", {"-d", "5", "--debug", MISSING}, "Unrecognized arguments",
         channel::system_log, "invalid option -- 'd'"},
        {"unknown long option", {"--bogus", MISSING}, "Unrecognized arguments", channel::system_log,
         "unrecognized option '--bogus'"},
        {"unknown short option", {"--debug", "-x", MISSING}, "Unrecognized arguments",
         channel::standard_error, "invalid option -- 'x'"},
        {"ignore without its argument", {MISSING, "-i"}, "Unrecognized arguments",
         channel::system_log, "option requires an argument -- 'i'"},
        {"ignore-file without its argument", {"--debug", MISSING, "--ignore-file"},
         "Unrecognized arguments", channel::standard_error,
         "option '--ignore-file' requires an argument"},
        {"create-delay without its argument", {MISSING, "--create-delay"}, "Unrecognized arguments",
         channel::system_log, "option '--create-delay' requires an argument"},
        {"debug with an argument", {"--debug=1", MISSING}, "Unrecognized arguments",
         channel::system_log, "option '--debug' doesn't allow an argument"},
        {"create-delay negative", {"--create-delay=-5", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"create-delay minus one", {"--create-delay", "-1", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"create-delay not a number", {"--create-delay=abc", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"create-delay empty", {"--create-delay=", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"create-delay above INT_MAX", {"--create-delay=2147483648", MISSING},
         "Invalid create-delay value", channel::system_log},
        {"create-delay far above", {"--create-delay=99999999999999999999", MISSING},
         "Invalid create-delay value", channel::system_log},
        {"create-delay fraction", {"--create-delay=1.5", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"create-delay plus sign", {"--create-delay=+3", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"create-delay leading space", {"--create-delay= 3", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"create-delay trailing space", {"--create-delay=3 ", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"create-delay with a unit", {"--create-delay=3s", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"create-delay hexadecimal", {"--create-delay=0x10", MISSING}, "Invalid create-delay value",
         channel::system_log},
        {"modify-delay negative", {"--modify-delay=-1", MISSING}, "Invalid modify-delay value",
         channel::system_log},
        {"modify-delay not a number", {"--modify-delay", "5s", MISSING}, "Invalid modify-delay value",
         channel::system_log},
        {"modify-delay above INT_MAX", {"--modify-delay=2147483648", MISSING},
         "Invalid modify-delay value", channel::system_log},
        {"create-delay prefix, bad value, debug", {"--debug", "--create", "x1", MISSING},
         "Invalid create-delay value", channel::standard_error},
        {"a bad create-delay after a good one", {"--create-delay=5", "--create-delay=abc", MISSING},
         "Invalid create-delay value", channel::system_log},
        // "help" and "version" end the parse only where they stand.
        {"unknown option before help", {"--bogus", "--help"}, "Unrecognized arguments",
         channel::system_log, "unrecognized option '--bogus'"},
        {"too many ignores before help", eleven_short + words{"-h"}, "Too many ignores",
         channel::system_log},
        {"bad create-delay before help", {"--create-delay=abc", "-h"}, "Invalid create-delay value",
         channel::system_log},
        {"help with an argument", {"--help=all", MISSING}, "Unrecognized arguments",
         channel::system_log, "option '--help' doesn't allow an argument"},
        {"version has no short form", {"-v", MISSING}, "Unrecognized arguments",
         channel::system_log, "invalid option -- 'v'"},
        {"short V does not exist either", {"--debug", "-V", MISSING}, "Unrecognized arguments",
         channel::standard_error, "invalid option -- 'V'"},
        // The report's rejections are its own, on standard error, once it
        // was asked for; before that they are the daemon's.
        {"report with a directory", {"--report", MISSING}, "No paths allowed with --report",
         channel::standard_error},
        {"report, directory first", {MISSING, "--report"}, "No paths allowed with --report",
         channel::standard_error},
        {"report, unknown option", {"--report", "--bogus"}, "Unrecognized arguments",
         channel::standard_error, "unrecognized option '--bogus'"},
        {"unknown option before report", {"--bogus", "--report"}, "Unrecognized arguments",
         channel::system_log, "unrecognized option '--bogus'"},
        {"report, since in words", {"--report", "--since=yesterday"}, "Invalid since value",
         channel::standard_error},
        {"report, since without its argument", {"--report", "--since"}, "Unrecognized arguments",
         channel::standard_error, "option '--since' requires an argument"},
        // The watching options are the daemon's: the report refuses them.
        {"report, a watching option", {"--report", "-i", "make"}, "Unrecognized arguments",
         channel::standard_error, "invalid option -- 'i'"},
        {"watching option, then report", {"--debug", "--report"}, "Unrecognized arguments",
         channel::standard_error, "unrecognized option '--debug'"},
        {"report with an argument", {"--report=all"}, "Unrecognized arguments",
         channel::system_log, "option '--report' doesn't allow an argument"},
        {"since without report", {"--since=-1h", MISSING}, "--since needs --report",
         channel::system_log},
        {"json without report", {"--json", MISSING}, "--json needs --report", channel::system_log},
        {"json without report, debug", {"--debug", "--json"}, "--json needs --report",
         channel::standard_error},
        {"directory without report", {"--directory", "/var/log/journal", MISSING},
         "--directory needs --report", channel::system_log},
        {"the first report option is named", {"--by-device", "--file=x", MISSING},
         "--by-device needs --report", channel::system_log},
    };
}

// Quotes each word so that empty arguments and stray spaces show in a failure message: {"-f", ""}
// becomes " '-f' ''". An empty command line gives an empty string.
std::string printable(const words& args)
{
    // The text starts with a space because each word brings its own, so callers can put it
    // straight after a colon.
    std::string text;
    for (const std::string& a : args)
        text += " '" + a + "'";
    return text;
}

}  // namespace

// Runs each row in a process of its own, so no parser state passes from one row to the next. The
// channel named by the row is checked first, then standard error as a whole, which also catches
// extra lines that the checks by channel would let through.
TEST(CommandLine, EveryRejectionOfTheExecutable)
{
    for (const rejection& row : rejections()) {
        // Names the row in any failure below; without it, the same assertion in a loop would not
        // tell which command line went wrong.
        SCOPED_TRACE(std::string(row.name) + ":" + printable(row.args));
        finished_run run = run_to_exit(row.args);
        // An ASSERT returns from the whole test body, so a run with a problem ends the table here
        // and the later rows are not tried. The EXPECT lines below let the loop go on.
        ASSERT_EQ(run.problem, "");
        EXPECT_TRUE(run.exit.exited && run.exit.code == 1) << run.exit.describe();
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.notes.empty()) << "announced readiness";

        // "Invalid argument" is the errno text of EINVAL. It follows the row's message on both
        // channels; only the "quillward: " prefix and the newline are particular to standard
        // error.
        const std::string reported = std::string(row.message) + ": Invalid argument";
        const std::string on_stderr = "quillward: " + reported + "\n";
        if (row.where == channel::standard_error) {
            // Must come before the next line: were the output shorter than the expected ending,
            // the unsigned subtraction would wrap round and substr would throw instead of
            // reporting a plain failure.
            ASSERT_GE(run.err.size(), on_stderr.size()) << run.err;
            EXPECT_EQ(run.err.substr(run.err.size() - on_stderr.size()), on_stderr) << run.err;
            // The streamed part is evaluated only if the check fails, that is, when the log has an
            // entry, so front() is not called on an empty list.
            EXPECT_TRUE(run.log.empty()) << run.log.front().raw;
        } else {
            // In system log mode the complaint must not appear on standard error as well. The
            // parser's own line may still be there, so this looks for the daemon's text and does
            // not ask for empty output.
            EXPECT_EQ(run.err.find("quillward: " + reported), std::string::npos) << run.err;
            // Exactly one entry: a second would mean that the failure was reported twice. It has
            // to be an ASSERT, since the next line takes front().
            ASSERT_EQ(run.log.size(), 1u) << run.err;
            const syslog_entry& entry = run.log.front();
            EXPECT_EQ(entry.message, reported) << entry.raw;
            EXPECT_EQ(entry.severity, 3) << entry.raw;  // LOG_ERR
            EXPECT_EQ(entry.facility, 1) << entry.raw;  // LOG_USER
            EXPECT_EQ(entry.ident, "quillward") << entry.raw;
        }

        // The parser's own line, if any, comes first, after the program's path
        // as invoked; then the daemon's own when it goes to standard error.
        std::string whole_stderr;
        // For "--bogus" this gives the executable's path, then ": unrecognized option '--bogus'"
        // and a newline. If the row also expects standard error, the daemon's line is added after
        // it; if it expects the system log, this line is all.
        if (row.getopt_says != nullptr)
            whole_stderr = std::string(quillward_executable()) + ": " + row.getopt_says + "\n";
        if (row.where == channel::standard_error)
            whole_stderr += on_stderr;
        // Compares the whole text, so order and completeness count. A row for the system log
        // without a parser line needs standard error to be empty.
        EXPECT_EQ(run.err, whole_stderr);
    }
}

// "help" and "version" print on standard output and end with status 0 at once,
// wherever they stand and whatever follows; nothing is watched.
TEST(CommandLine, HelpAndVersionPrintAndExitZero)
{
    const std::string help = USAGE_TEXT;
    // The pieces are joined as adjacent string literals, so the macro has to expand to a quoted
    // string.
    const std::string version = "quillward " QUILLWARD_PROJECT_VERSION "\n";  // CMake's
    struct row {
        words args;
        // A reference to one of the two strings above, not a copy, so they have to be declared
        // before the table and outlive it.
        const std::string& out;
    };
    // The first of the two options decides: "--version -h" prints the version only. "--v" works as
    // a unique prefix of --version, although the rejection table shows that the short form -v does
    // not exist.
    const row rows[] = {
        {{"--help"}, help},
        {{"-h"}, help},
        {{"--he"}, help},
        {{"--debug", "-i", "make", MISSING, "--help", "--bogus"}, help},
        {{"--version"}, version},
        {{"--v"}, version},
        {{MISSING, "--version", "-h"}, version},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(printable(r.args));
        finished_run run = run_to_exit(r.args);
        ASSERT_EQ(run.problem, "");
        EXPECT_TRUE(run.exit.exited && run.exit.code == 0) << run.exit.describe();
        EXPECT_EQ(run.out, r.out);
        // One row has "--bogus" after "--help". Empty standard error there shows that the parse
        // ended at --help, since reading on would have printed the parser's complaint.
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.log.empty());
        EXPECT_TRUE(run.notes.empty()) << "announced readiness";
    }
}

// The two lines an operator sees first, exactly.
TEST(CommandLine, NoPathsAndUnresolvablePathExactly)
{
    // The text is stored without prefix or newline, because each row is used twice: standard error
    // adds both, while the log entry carries the text alone and the program's name in its ident.
    struct row {
        words args;
        const char* text;
    };
    // Each row must end in --debug, since the second half of the loop drops the last word to get
    // the quiet form. The first row then becomes an empty command line and the second just
    // "/nonexistent", which passes the parse and fails when the path is resolved.
    const row rows[] = {
        {{"--debug"}, "No paths specified: Invalid argument"},
        {{"/nonexistent", "--debug"}, "realpath: No such file or directory"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(printable(r.args));
        finished_run debug = run_to_exit(r.args);
        ASSERT_EQ(debug.problem, "");
        EXPECT_TRUE(debug.exit.exited && debug.exit.code == 1) << debug.exit.describe();
        EXPECT_EQ(debug.err, std::string("quillward: ") + r.text + "\n");
        EXPECT_EQ(debug.out, "");
        EXPECT_TRUE(debug.log.empty());

        words quiet = r.args;
        quiet.pop_back();  // the same without --debug: to the system log at err
        finished_run logged = run_to_exit(quiet);
        ASSERT_EQ(logged.problem, "");
        EXPECT_TRUE(logged.exit.exited && logged.exit.code == 1) << logged.exit.describe();
        EXPECT_EQ(logged.err, "");
        EXPECT_EQ(logged.out, "");
        // Checked with ASSERT because the lines below index the first entry.
        ASSERT_EQ(logged.log.size(), 1u);
        EXPECT_EQ(logged.log[0].message, r.text);
        EXPECT_EQ(logged.log[0].severity, 3);
        EXPECT_EQ(logged.log[0].ident, "quillward");
    }
}

namespace {

// One accepted command line and the settings it must give. The defaults are what the parser must
// leave when an option is absent, so a row lists only the values up to the last one that differs.
struct accepted {
    const char* name;
    words args;
    // What must remain as operands, in the order given, once the options and their arguments are
    // taken out.
    words operands;
    int debug = 0;
    int create_delay = 0;
    words ignore_comms = {};
    words ignore_files = {};
    // Stands last, so a row that sets only this has to write out the fields before it, as in "0,
    // 0, {}, {}, 5".
    int modify_delay = 0;
};

// Produces the arguments that repeated() generates for the same count and stem, without the
// option: numbered(10) is n0 to n9, the names expected from repeated("-i", 10). The default stem
// must stay equal to the one there, or the rows that rely on it will fail.
words numbered(int count, const std::string& stem = "n")
{
    words out;
    for (int i = 0; i < count; ++i)
        out.push_back(stem + std::to_string(i));
    return out;
}

// Holds the near side of the limits in rejections(): 2147483647 is accepted here and 2147483648 is
// refused there. Repeating a delay replaces the value, so 5 and then 9 gives 9, and a later 0 sets
// it back. Repeating an ignore adds to the list: n0 to n3 by -i and m0 to m5 by --ignore= make
// ten, kept in the order given even with an operand between them. An empty ignore file name is
// accepted and still takes a place in the list.
std::vector<accepted> accepted_forms()
{
    return {
        {"debug before the operand", {"--debug", "/a"}, {"/a"}, 1},
        {"debug after the operand", {"/a", "--debug"}, {"/a"}, 1},
        {"debug between operands", {"/a", "--debug", "/b"}, {"/a", "/b"}, 1},
        {"debug prefix", {"--deb", "/a"}, {"/a"}, 1},
        {"no debug", {"/a", "/b", "/c"}, {"/a", "/b", "/c"}, 0},
        {"create-delay prefix", {"--create", "7", "/a"}, {"/a"}, 0, 7},
        {"create-delay zero", {"--create-delay=0", "/a"}, {"/a"}, 0, 0},
        {"create-delay INT_MAX", {"--create-delay=2147483647", "/a"}, {"/a"}, 0, INT_MAX},
        {"create-delay last one counts", {"--create-delay", "5", "/a", "--create-delay=9"}, {"/a"}, 0, 9},
        {"create-delay back to zero", {"--create-delay=5", "--create-delay", "0", "/a"}, {"/a"}, 0, 0},
        {"modify-delay", {"--modify-delay", "5", "/a"}, {"/a"}, 0, 0, {}, {}, 5},
        {"modify-delay prefix, with create-delay", {"--mod=4", "--create-delay=5", "/a"}, {"/a"}, 0, 5,
         {}, {}, 4},
        {"modify-delay INT_MAX", {"/a", "--modify-delay=2147483647"}, {"/a"}, 0, 0, {}, {}, INT_MAX},
        {"ten short ignores", repeated("-i", 10) + words{"/a"}, {"/a"}, 0, 0, numbered(10)},
        {"ten long ignores", repeated("--ignore", 10) + words{"/a"}, {"/a"}, 0, 0, numbered(10)},
        {"ten ignores, mixed forms and places",
         repeated("-i", 4) + words{"/a"} + repeated("--ignore=", 6, "m") + words{"/b"},
         {"/a", "/b"}, 0, 0, numbered(4) + numbered(6, "m")},
        {"attached short arguments", {"-icc", "-fname", "/a"}, {"/a"}, 0, 0, {"cc"}, {"name"}},
        {"fifteen short ignore files", repeated("-f", 15) + words{"/a"}, {"/a"}, 0, 0, {}, numbered(15)},
        {"fifteen long ignore files", words{"/a"} + repeated("--ignore-file", 15), {"/a"}, 0, 0, {},
         numbered(15)},
        {"empty ignore file", {"-f", "", "--ignore-file=", "/a"}, {"/a"}, 0, 0, {}, {"", ""}},
        {"everything at once",
         {"/a", "--deb", "-i", "make", "--create=3", "/b", "--ignore-file", "x.tmp"}, {"/a", "/b"},
         1, 3, {"make"}, {"x.tmp"}},
    };
}

}  // namespace

TEST(CommandLine, AcceptedFormsFillTheSettings)
{
    for (const accepted& row : accepted_forms()) {
        SCOPED_TRACE(std::string(row.name) + ":" + printable(row.args));
        // Declared before the settings and so destroyed after them, which matters because the
        // settings point into these strings. A new one is built for each row, as the parse may
        // reorder the pointers.
        argv_array args(row.args);
        daemon_settings parsed;
        // All rows are parsed in this one process, so anything an earlier call left behind in the
        // parser could show up here as a wrong result.
        parse_result result = parse_arguments(args.argc(), args.argv(), parsed);
        // Stops before first_operand and the settings are read, as they say nothing useful about a
        // rejected line. The rejection text is streamed only when it is not null.
        ASSERT_EQ(result.rejection, nullptr) << result.rejection;
        // Relies on the options having been moved ahead of the operands. "/a --debug /b" becomes
        // "quillward --debug /a /b", so the first operand is at index 2, counting the program's
        // name as 0, and the rest up to argc is "/a" and "/b".
        words operands(args.argv() + result.first_operand, args.argv() + args.argc());
        EXPECT_EQ(operands, row.operands);
        EXPECT_EQ(parsed.debug, row.debug);
        EXPECT_EQ(parsed.create_delay, row.create_delay);
        EXPECT_EQ(parsed.modify_delay, row.modify_delay);
        // Builds strings from the first ignore_comm_count pointers, so this compares text and
        // number together; a missing, extra or misplaced name fails. The pointers themselves are
        // the subject of the next test.
        EXPECT_EQ(words(parsed.filter.ignore_comms, parsed.filter.ignore_comms + parsed.filter.ignore_comm_count),
                  row.ignore_comms);
        EXPECT_EQ(words(parsed.filter.ignore_files, parsed.filter.ignore_files + parsed.filter.ignore_file_count),
                  row.ignore_files);
    }
}

// The parser keeps the argument strings themselves, not copies.
TEST(CommandLine, IgnoredNamesAreTheArgumentStrings)
{
    // Covers both ways of giving an argument: "make" is a word of its own, while "x.tmp" starts 14
    // characters into its word, after "--ignore-file=".
    argv_array args({"-i", "make", "--ignore-file=x.tmp", "/a"});
    daemon_settings parsed;
    ASSERT_EQ(parse_arguments(args.argc(), args.argv(), parsed).rejection, nullptr);
    // Both counts are asserted before the first entries are read below.
    ASSERT_EQ(parsed.filter.ignore_comm_count, 1);
    ASSERT_EQ(parsed.filter.ignore_file_count, 1);
    // Looks through all of argv because the parse may have moved the words. The comparisons are
    // between pointers, not text, so an equal copy elsewhere in memory would not pass.
    bool comm_is_argument = false, file_points_into_argument = false;
    for (int i = 0; i < args.argc(); ++i) {
        comm_is_argument |= parsed.filter.ignore_comms[0] == args.argv()[i];
        file_points_into_argument |= parsed.filter.ignore_files[0] == args.argv()[i] + 14;
    }
    EXPECT_TRUE(comm_is_argument);
    EXPECT_TRUE(file_points_into_argument);
}

// The command lines that are the report's: --report read before anything
// the daemon rejects, whatever else they hold (the report program reads
// them again with its own rules). The report's options are passed over by
// the daemon's parse, by their prefixes too.
TEST(CommandLine, ReportForms)
{
    // "/a --report" counts as accepted here, although the executable ends it with "No paths
    // allowed with --report". The parse only settles whose command line it is; that refusal comes
    // later, from the report's own reading.
    const words reports[] = {
        {"--report"},
        {"--rep", "--js"},
        {"--json", "--since=@60", "--report"},
        {"--since", "@0", "--report", "-i", "make", "--debug"},
        {"--directory", "/var/log/journal", "--by-device", "--report"},
        {"--daemon-user", "nobody", "--file=x", "--rep"},
        {"/a", "--report"},
    };
    for (const words& r : reports) {
        SCOPED_TRACE(printable(r));
        argv_array args(r);
        daemon_settings parsed;
        parse_result result = parse_arguments(args.argc(), args.argv(), parsed);
        ASSERT_EQ(result.rejection, nullptr) << result.rejection;
        EXPECT_EQ(result.request, command_request::report);
        // Asks again on the same argv after parse_arguments may have reordered it, so the answer
        // has to hold for the rearranged words too.
        EXPECT_TRUE(asks_for_report(args.argc(), args.argv()));
    }
    // Not the report: watching, help, or a rejection before --report was read.
    const words others[] = {{"/a"}, {"--help", "--report"}, {"--bogus", "--report"}, {"--json", "/a"}};
    for (const words& other : others) {
        SCOPED_TRACE(printable(other));
        argv_array args(other);
        // Called on a fresh argv without a parse before it, which shows that the question can be
        // asked first. "--help --report" gives false because help ends the parse before --report
        // is reached.
        EXPECT_FALSE(asks_for_report(args.argc(), args.argv()));
    }
}

// The report without any journal to read says so and ends with its own
// status; it announces nothing and logs nothing.
TEST(CommandLine, ReportWithoutJournal)
{
    // The outcome depends on the machine, so only the absence of log entries and notifications is
    // fixed; the exit status then selects which further check applies.
    finished_run run = run_to_exit({"--report"});
    ASSERT_EQ(run.problem, "");
    EXPECT_TRUE(run.exit.exited) << run.exit.describe();
    EXPECT_TRUE(run.log.empty());
    EXPECT_TRUE(run.notes.empty()) << "announced readiness";
    // Only status 3 has its error text compared, as a whole.
    if (run.exit.code == 3)
        EXPECT_EQ(run.err, "quillward: no journal to read: the complaints are in the system log "
                           "where the journal does not run\n");
    else  // a machine whose journal holds files: a report, or none to give
        EXPECT_TRUE(run.exit.code == 0 || run.exit.code == 2) << run.err;
}
