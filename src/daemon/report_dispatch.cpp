#include "daemon/report_dispatch.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

#ifndef QUILLWARD_REPORT_DIRECTORY
#define QUILLWARD_REPORT_DIRECTORY "../libexec/quillward"
#endif

namespace {

constexpr const char REPORT_PROGRAM[] = "quillward-report";

// The directory of this executable, without its trailing '/', into `room`;
// false when it cannot be told.
bool own_directory(const char* argv0, char (&room)[PATH_MAX])
{
    ssize_t length = 0;
    if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) {
        length = static_cast<ssize_t>(std::strlen(argv0));
        if (length >= PATH_MAX)
            return false;
        std::memcpy(room, argv0, static_cast<std::size_t>(length));
    } else {
        length = readlink("/proc/self/exe", room, sizeof room - 1);
        if (length <= 0)
            return false;
    }
    room[length] = '\0';
    char* slash = std::strrchr(room, '/');
    if (slash == nullptr)
        return false;
    *slash = '\0';  // empty for an executable in the root directory
    return true;
}

// Runs DIRECTORY/INSIDE/quillward-report (INSIDE may be empty); returns the
// errno value of the execv that failed.
int try_program(const char* directory, const char* inside, char** argv)
{
    char path[PATH_MAX];
    int length = inside[0] != '\0'
                     ? std::snprintf(path, sizeof path, "%s/%s/%s", directory, inside, REPORT_PROGRAM)
                     : std::snprintf(path, sizeof path, "%s/%s", directory, REPORT_PROGRAM);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path)
        return ENAMETOOLONG;
    execv(path, argv);
    return errno;
}

}  // namespace

void run_report_program(char** argv)
{
    char directory[PATH_MAX];
    int error = ENOENT;
    if (own_directory(argv[0], directory)) {
        error = try_program(directory, QUILLWARD_REPORT_DIRECTORY, argv);
        if (error == ENOENT)
            error = try_program(directory, "", argv);
    }
    log_init(log_channel::standard_streams);
    log_failure("the report program quillward-report", error);
    std::exit(1);
}
