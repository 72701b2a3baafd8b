/*
 * Words failures through the log's helpers; only fatal() exits, so that after report_failure() the
 * caller can still take parts down.
 */
#include "daemon/fatal.h"

#include <cstdlib>

#include "common/log.h"

void fatal(const char* message, int error)
{
    log_failure(message, error);
    std::exit(1);
}

void report_failure(const step_failure& failed)
{
    if (failed.message == nullptr)
        return;
    if (failed.of_the_loop)
        log_warning(failed.message, failed.error);
    else
        log_failure(failed.message, failed.error);
}
