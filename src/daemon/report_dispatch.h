// `quillward --report`: the report is a program of its own (src/report/),
// installed with the daemon, so that the daemon's executable carries none of
// its code. The daemon hands it the command line as it is.
#pragma once

// Replaces this process with the report program, argv unchanged (its
// messages still begin with the name the command line gives, "quillward:
// "). The program is looked for where the installation puts it relative to
// this executable's directory (QUILLWARD_REPORT_DIRECTORY, from the daemon's
// directory to the report's), then in that directory itself (the build
// tree). This executable's directory is argv[0]'s when it names a path (as
// systemd and a shell given a path run it; under valgrind /proc/self/exe is
// valgrind's tool), else that of /proc/self/exe. When neither program
// runs, it says so on standard error and ends the process with status 1.
[[noreturn]] void run_report_program(char** argv);
