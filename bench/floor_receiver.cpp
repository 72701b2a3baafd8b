// The floor a receiver cannot go below: it takes the daemon's place as the
// audit receiver, with the daemon's rule, and only receives and counts the
// datagrams, one blocking recvfrom each, without looking at them. The floor
// + log also reports each event, at its end-of-event record, as the daemon
// reports a complaint, through the daemon's own logging (common/log): what a
// receiver that reports every write cannot go below.
//
//   quillward-bench-floor DIRECTORY                    count until SIGTERM
//   quillward-bench-floor DIRECTORY --log syslog|stderr
//                                                      and a report per event
//                                                      to the system log, or
//                                                      on stderr and stdout
//   quillward-bench-floor DIRECTORY --capture FILE N   write the record texts
//                                                      of N events to FILE
//
// Readiness goes to NOTIFY_SOCKET; the count of datagrams goes to standard
// output at the end.
#include <linux/audit.h>
#include <linux/netlink.h>
#include <signal.h>
#include <sys/socket.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis/complaints.h"
#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"
#include "common/log.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int)
{
    stop_requested = 1;
}

alignas(nlmsghdr) unsigned char buffer[AUDIT_MESSAGE_BUFFER];

// One line per record: type, a space, the record text as it arrived.
bool write_record(FILE* out, ssize_t received)
{
    if (received < static_cast<ssize_t>(NLMSG_HDRLEN))
        return true;
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    std::size_t length = header->nlmsg_len;
    std::size_t data = static_cast<std::size_t>(received) - NLMSG_HDRLEN;
    if (length > data)
        length = data;
    std::fprintf(out, "%u ", header->nlmsg_type);
    std::fwrite(buffer + NLMSG_HDRLEN, 1, length, out);
    std::fputc('\n', out);
    return header->nlmsg_type == AUDIT_EOE;
}

// What the floor + log reports with each line: fields of a complaint's size,
// the writer being this program.
struct floor_report {
    std::string directory;
    std::string exe;
    std::string command_line;
    std::string pid;
};

// At an end-of-event record, what the daemon reports for a complaint, through
// the same call: a line as long as a complaint's and the same fields, naming
// the event by the stamp its record starts with, "audit(SECONDS.MS:SERIAL)".
// On the system log that is one datagram; on the standard streams the line
// on standard error and its "fields:" line on standard output, as the daemon
// writes them in debug mode.
void log_event(const floor_report& report, ssize_t received)
{
    if (received < static_cast<ssize_t>(NLMSG_HDRLEN))
        return;
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    if (header->nlmsg_type != AUDIT_EOE)
        return;
    std::size_t length = header->nlmsg_len;
    std::size_t data = static_cast<std::size_t>(received) - NLMSG_HDRLEN;
    std::string_view text(reinterpret_cast<const char*>(buffer + NLMSG_HDRLEN),
                          length < data ? length : data);
    text = text.substr(0, text.find(')') + 1);
    static char path[256];
    std::snprintf(path, sizeof path, "%s/%.*s", report.directory.c_str(),
                  static_cast<int>(text.size()), text.data());
    static char line[512];
    std::snprintf(line, sizeof line,
                  "floor: '%s' created without using temporary file "
                  "(will not complain about this file again, for a while)\n",
                  path);
    const log_field fields[] = {
        {"PATH", path},
        {"OPERATION", "created"},
        {"COMM", "floor"},
        {"EXE", report.exe.c_str()},
        {"CMDLINE", report.command_line.c_str()},
        {"PID", report.pid.c_str()},
        {"PPID", report.pid.c_str()},
        {"UID", "0"},
    };
    log_report_fields(LOG_CRIT, line, COMPLAINT_MESSAGE_ID, fields,
                      sizeof fields / sizeof fields[0]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s DIRECTORY [--log syslog|stderr | --capture FILE EVENTS]\n",
                     argv[0]);
        return 2;
    }
    FILE* capture = nullptr;
    long events_wanted = 0;
    bool logging = false;
    floor_report report;
    if (argc == 4) {
        logging = std::strcmp(argv[2], "--log") == 0 &&
                  (std::strcmp(argv[3], "syslog") == 0 || std::strcmp(argv[3], "stderr") == 0);
        if (!logging) {
            std::fprintf(stderr, "%s: --log syslog|stderr\n", argv[0]);
            return 2;
        }
        log_init(std::strcmp(argv[3], "stderr") == 0 ? log_channel::standard_streams
                                                     : log_channel::system_log);
        report.directory = argv[1];
        char exe[4096];
        ssize_t exe_length = readlink("/proc/self/exe", exe, sizeof exe);
        report.exe.assign(exe, exe_length > 0 ? static_cast<std::size_t>(exe_length) : 0);
        for (int i = 0; i < argc; ++i)
            report.command_line += (i == 0 ? "" : " ") + std::string(argv[i]);
        report.pid = std::to_string(getpid());
    }
    if (argc == 5) {
        capture = std::fopen(argv[3], "w");
        events_wanted = std::atol(argv[4]);
        if (capture == nullptr || std::strcmp(argv[2], "--capture") != 0) {
            std::fprintf(stderr, "%s: cannot capture to %s\n", argv[0], argv[3]);
            return 2;
        }
    }

    struct sigaction action{};
    action.sa_handler = request_stop;  // no SA_RESTART: the blocking receive returns
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    audit_channel channel;
    // The daemon's own rules for the directory: one per ABI the kernel runs.
    watch_rule rules[WATCH_RULES_MAX];
    const int rule_count = kernel_watch_rules(rules);
    int taken = audit_channel_open(channel);
    if (taken >= 0)
        taken = add_watch_rules(channel, argv[1], rules, rule_count);
    if (taken >= 0)
        taken = enable_auditing(channel, getpid());
    if (taken < 0) {
        std::fprintf(stderr, "%s: audit: %s\n", argv[0], std::strerror(-taken));
        if (channel.fd.valid())
            disable_auditing(channel);
        return 1;
    }
    int fd = channel.fd.get();
    sd_notify(0, "READY=1");

    long datagrams = 0;
    long events = 0;
    while (!stop_requested) {
        sockaddr_nl sender{};
        socklen_t sender_len = sizeof sender;
        ssize_t received = recvfrom(fd, buffer, sizeof buffer, 0,
                                    reinterpret_cast<sockaddr*>(&sender), &sender_len);
        if (received < 0) {
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            std::perror("recvfrom");
            break;
        }
        ++datagrams;
        if (logging)
            log_event(report, received);
        if (capture != nullptr && write_record(capture, received) && ++events == events_wanted)
            break;
    }

    disable_auditing(channel);
    delete_watch_rules(channel, argv[1], rules, rule_count);
    if (capture != nullptr)
        std::fclose(capture);
    if (logging)
        log_finish();
    std::printf("%ld\n", datagrams);
    return 0;
}
