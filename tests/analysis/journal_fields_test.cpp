// Complaints in the journal: where the journal's native socket exists (here
// one of the test's own, in the daemon's mount namespace), each complaint is
// one entry whose MESSAGE is the complaint's line unchanged, with fields that
// name the file, the operation and the writer: its process name, executable,
// command line (from the call's PROCTITLE record, escaped as every name is)
// and ids. In debug mode the same fields follow on standard output.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "watched_session.h"

namespace analysis_test {
namespace {

using quillward_test::escaped;
using quillward_test::journal_fields;

std::string real_path(const char* path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? resolved : path;
}

// The kernel keeps the first 128 bytes of a command line, less the trailing
// unprintable ones.
std::string as_recorded(std::string command_line)
{
    command_line.resize(std::min<std::size_t>(command_line.size(), 128));
    return escaped(command_line);
}

struct writer_case {
    const char* name;
    std::string file;       // below the tree
    std::string command;    // for /bin/sh -c; FILE stands for the file's path, quoted
    std::string comm;
    std::string exe;
    std::string command_line;  // raw; FILE stands for the file's path, QFILE for it quoted
};

void PrintTo(const writer_case& c, std::ostream* out)
{
    *out << c.name;
}

std::string with_file(std::string text, const std::string& path)
{
    for (std::size_t at; (at = text.find("FILE")) != std::string::npos;)
        text.replace(at, 4, path);
    return text;
}

class journal_fields_of : public session, public ::testing::WithParamInterface<writer_case> {};

TEST_P(journal_fields_of, writer)
{
    const writer_case& c = GetParam();
    // The script lives outside the watched tree, made before the daemon starts.
    quillward_test::scratch_directory scripts;
    ASSERT_TRUE(scripts.ok());
    std::ofstream(scripts / "write.py") << "import sys\nopen(sys.argv[1], 'w').write('x')\n";
    std::string path = tree / c.file;
    std::string command = with_file(c.command, shell_quoted(path));
    for (std::size_t at; (at = command.find("SCRIPT")) != std::string::npos;)
        command.replace(at, 6, scripts / "write.py");
    std::string command_line = c.command_line;
    for (std::size_t at; (at = command_line.find("QFILE")) != std::string::npos;)
        command_line.replace(at, 5, shell_quoted(path));
    command_line = with_file(command_line, path);
    for (std::size_t at; (at = command_line.find("SCRIPT")) != std::string::npos;)
        command_line.replace(at, 6, scripts / "write.py");

    ASSERT_TRUE(daemon.use_journal());
    start(channel::system_log);
    shell(command);
    std::string line = complaint(c.comm, escaped(path), true);
    std::optional<journal_fields> entry = daemon.journal().wait_for_message(line, 10s);
    ASSERT_TRUE(entry) << "no journal entry for " << line << "\nstderr:\n" << daemon.stderr_text();
    journal_fields& fields = *entry;
    EXPECT_EQ(fields["PRIORITY"], "2");
    EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "quillward");
    EXPECT_EQ(fields["MESSAGE_ID"], "0ed1cdd229d54abf8f725bdbdd5461a4");
    EXPECT_EQ(fields["QUILLWARD_PATH"], escaped(path));
    EXPECT_EQ(fields["QUILLWARD_OPERATION"], "created");
    EXPECT_EQ(fields["QUILLWARD_COMM"], c.comm);
    EXPECT_EQ(fields["QUILLWARD_EXE"], c.exe);
    EXPECT_EQ(fields["QUILLWARD_CMDLINE"], as_recorded(command_line));
    EXPECT_EQ(fields["QUILLWARD_UID"], "0");
    for (const char* id : {"QUILLWARD_PID", "QUILLWARD_PPID"}) {
        EXPECT_FALSE(fields[id].empty()) << id;
        EXPECT_EQ(fields[id].find_first_not_of("0123456789"), std::string::npos) << id;
    }
    // Every writer here is the process the test forked (the shell, or what it execs).
    EXPECT_EQ(fields["QUILLWARD_PPID"], std::to_string(getpid()));
    EXPECT_EQ(daemon.journal().malformed(), 0);
    stop();
    daemon.syslog().settle();
    EXPECT_TRUE(daemon.syslog().entries().empty()) << "the journal took the complaint";
}

const writer_case writer_cases[] = {
    {"shell", "by_shell", "echo x > FILE", "sh", real_path("/bin/sh"), "sh -c echo x > QFILE"},
    {"python_script", "by_python", "exec /usr/bin/python3 SCRIPT FILE", "python3",
     real_path("/usr/bin/python3"), "/usr/bin/python3 SCRIPT FILE"},
    // Arguments that hold a newline and control bytes (ESC, DEL, a backslash);
    // the odd argument comes first, as the kernel keeps 128 bytes.
    {"hostile_command_line", "by_hostile",
     "exec /usr/bin/python3 -c 'import sys; open(sys.argv[2], \"w\").write(\"x\")' \"$(printf 'a\\nb\\033[2J\\177\\\\z')\" FILE",
     "python3", real_path("/usr/bin/python3"),
     "/usr/bin/python3 -c import sys; open(sys.argv[2], \"w\").write(\"x\") a\nb\x1b[2J\x7f\\z FILE"},
};

std::string writer_case_name(const ::testing::TestParamInfo<writer_case>& param_info)
{
    return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(writers, journal_fields_of, ::testing::ValuesIn(writer_cases),
                         writer_case_name);

// In debug mode the line goes to standard error as before, and the fields
// follow on standard output, on one line, escaped.
TEST_F(session, debug_mode_shows_the_fields_on_standard_output)
{
    start(channel::standard_error);
    std::string path = tree / "line\nbreak";
    shell("printf x > " + shell_quoted(path));
    ASSERT_TRUE(wait_for_complaint(complaint("sh", escaped(path), true))) << daemon.stderr_text();
    std::string expected = "fields: PATH=" + escaped(path) + " OPERATION=created COMM=sh EXE=" +
                           real_path("/bin/sh") + " CMDLINE=" +
                           as_recorded("sh -c printf x > " + shell_quoted(path)) + " PID=";
    EXPECT_TRUE(daemon.wait_for_stdout(expected)) << daemon.stdout_text();
    stop();
}

}  // namespace
}  // namespace analysis_test
