#include "daemon/fatal.h"

#include <cstdlib>

#include "common/log.h"

void fatal(const char* message, int error)
{
    log_failure(message, error);
    std::exit(1);
}
