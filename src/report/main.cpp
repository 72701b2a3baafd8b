/*
 * Hands the command line to run_report() and exits with its result.
 */
#include "report/report_command.h"

int main(int argc, char** argv)
{
    return run_report(argc, argv);
}
