/*
 * Hands the arguments to run_report() or run_daemon() and returns its result.
 */
#include "daemon/command_line.h"
#include "daemon/lifecycle.h"
#include "daemon/report_command.h"

int main(int argc, char** argv)
{
    if (asks_for_report(argc, argv))
        return run_report(argc, argv);
    return run_daemon(argc, argv);
}
