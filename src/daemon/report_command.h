// "quillward --report": the complaints in the journal summed up on standard
// output. Nothing of the kernel's audit is touched, so it needs no capability,
// only read access to the journal.
#pragma once

// Exit statuses beside 0 (the report printed) and 1 (a rejected command line,
// a journal that could not be opened or read, standard output not written).
constexpr int REPORT_NO_COMPLAINT = 2;  // the journal holds no complaint (since the time asked)
constexpr int REPORT_NO_JOURNAL = 3;    // no journal file to read

// Parses the command line (its rejections on standard error, exit 1), reads
// the journal and prints the table or the JSON objects; returns the exit
// status. Messages go to standard error after "quillward: ".
int run_report(int argc, char** argv);
