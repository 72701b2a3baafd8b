#include "daemon/command_line.h"
#include "daemon/lifecycle.h"
#include "daemon/report_dispatch.h"

// The one place where the two programs part: a command line with --report
// is the report program's.
int main(int argc, char** argv)
{
    if (asks_for_report(argc, argv))
        run_report_program(argv);
    return run_daemon(argc, argv);
}
