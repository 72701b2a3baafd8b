// The report program: `quillward --report`, which the daemon hands to it,
// or the program run by its own name. The complaints in the journal summed
// up on standard output. Nothing of the kernel's audit is touched, so it
// needs no capability, only read access to the journal files.
#pragma once

// Exit statuses beside 0 (the report printed) and 1 (a rejected command line,
// a journal file that could not be opened or read, standard output not
// written).
constexpr int REPORT_NO_COMPLAINT = 2;  // no complaint of the daemon (since the time asked)
constexpr int REPORT_NO_JOURNAL = 3;    // no journal file to read

// Parses the command line (its rejections on standard error, exit 1), reads
// the journal files and prints the table or the JSON objects; returns the
// exit status. Messages go to standard error after "quillward: " (the
// program's name as the command line gives it).
int run_report(int argc, char** argv);
