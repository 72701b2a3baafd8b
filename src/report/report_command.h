// The report program: `quillward --report`, which the daemon hands to it,
// or the program run by its own name. The complaints in the journal summed
// up on standard output. Nothing of the kernel's audit is touched, so it
// needs no capability, only read access to the journal files.
#pragma once

// Parses the command line (its rejections on standard error, exit 1), reads
// the journal files and prints the table or the JSON objects; returns the
// exit status (0, 1 or common/report_options.h's). Messages go to standard error after "quillward: " (the
// program's name as the command line gives it).
int run_report(int argc, char** argv);
