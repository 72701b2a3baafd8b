#include "daemon/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "daemon/log.h"
#include "daemon/settings.h"

namespace {

// A whole decimal number of seconds from 0 to INT_MAX, nothing else: a
// mistyped delay must not silently change what is reported.
bool parse_delay(std::string_view text, int& seconds)
{
    if (text.empty())
        return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return false;
    }
    seconds = static_cast<int>(value);
    return true;
}

parse_result reject(const char* reason)
{
    errno = EINVAL;
    return {-1, reason};
}

}  // namespace

parse_result parse_arguments(int argc, char** argv, daemon_settings& into)
{
    const option long_options[] = {
        {"create-delay", required_argument, nullptr, 'd'},
        {"debug", no_argument, &into.debug, 1},
        {"ignore", required_argument, nullptr, 'i'},
        {"ignore-file", required_argument, nullptr, 'f'},
        {nullptr, 0, nullptr, 0},
    };

    optind = 0;  // full re-initialisation of glibc's getopt
    for (;;) {
        int c = getopt_long(argc, argv, "i:f:", long_options, nullptr);
        switch (c) {
        case -1:
            if (optind >= argc)
                return reject("No paths specified");
            return {optind, nullptr};
        case 0:
            break;  // --debug, stored by getopt through the flag pointer
        case 'd':
            if (!parse_delay(optarg, into.create_delay))
                return reject("Invalid create-delay value");
            break;
        case 'i':
            if (into.ignore_comm_count >= IGNORE_COMMS_MAX)
                return reject("Too many ignores");
            into.ignore_comms[into.ignore_comm_count++] = optarg;
            break;
        case 'f':
            if (into.ignore_file_count >= IGNORE_FILES_MAX)
                return reject("Too many ignore files");
            if (std::strchr(optarg, '/') != nullptr)
                return reject("No / allowed in ignore filename");
            into.ignore_files[into.ignore_file_count++] = optarg;
            break;
        default:
            return reject("Unrecognized arguments");
        }
    }
}

int parse_command_line(int argc, char** argv)
{
    parse_result result = parse_arguments(argc, argv, settings);
    if (result.rejection != nullptr)
        fatal(result.rejection);
    return result.first_operand;
}
