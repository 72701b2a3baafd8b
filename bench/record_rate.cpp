// What watching costs while it runs: the audit records the kernel makes, a
// second, and the processor time a process (the daemon) takes meanwhile.
// Reads the kernel's multicast copy of the records (as root: it needs
// CAP_AUDIT_READ), beside whichever receiver holds the kernel's slot, and only
// counts them, by type; the process's time is its utime + stime from
// /proc/PID/stat at the window's start and end.
//
//   quillward-bench-record-rate [--pid PID] [--seconds N] [--label TEXT]
//
// Prints one line at the end (or at SIGINT/SIGTERM):
//   TEXT: S s, R records (X/s), E events (Y/s), SYSCALL a PATH b CWD c
//   PROCTITLE d EOE e other f, events missed by the copy g, pid PID cpu C ms
//   (Z ms/s, P % of one CPU)
// The multicast copy is best effort: the events it missed are counted by
// the gaps in their serials (audit/serial_gaps.h), and are in no other
// figure.
#include <linux/audit.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "audit/netlink_channel.h"
#include "audit/record_fields.h"
#include "audit/serial_gaps.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int)
{
    stop_requested = 1;
}

double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// utime + stime of `pid` in clock ticks; -1 when it cannot be read.
long long cpu_ticks(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::atoll(field.c_str());
        if (number == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

struct counts {
    unsigned long long records = 0, syscall = 0, path = 0, cwd = 0, proctitle = 0, eoe = 0,
                       other = 0;
    unsigned long long first_serial = 0;  // 0: none seen yet
    serial_gaps gaps;
};

alignas(nlmsghdr) unsigned char buffer[AUDIT_MESSAGE_BUFFER];

void count(counts& c, int type, std::string_view text)
{
    ++c.records;
    switch (type) {
    case AUDIT_SYSCALL: ++c.syscall; break;
    case AUDIT_PATH: ++c.path; break;
    case AUDIT_CWD: ++c.cwd; break;
    case AUDIT_PROCTITLE: ++c.proctitle; break;
    case AUDIT_EOE: ++c.eoe; break;
    default: ++c.other; break;
    }
    unsigned long long serial = record_serial(text);
    if (serial != 0 && c.first_serial == 0)
        c.first_serial = serial;
    note_serial(c.gaps, serial);
}

}  // namespace

int main(int argc, char** argv)
{
    long pid = 0;
    double seconds = 10;
    std::string label = "records";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--pid")
            pid = std::atol(argv[i + 1]);
        else if (key == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (key == "--label")
            label = argv[i + 1];
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [--pid PID] [--seconds N] [--label TEXT]\n", argv[0]);
        return 2;
    }
    struct sigaction action{};
    action.sa_handler = request_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    audit_channel channel;
    if (int opened = audit_channel_open_multicast(channel); opened < 0) {
        std::fprintf(stderr, "quillward-bench-record-rate: the multicast copy: %s\n",
                     std::strerror(-opened));
        return 1;
    }
    audit_channel_set_receive_buffer(channel, 4 << 20);
    counts c;
    long long ticks_before = pid > 0 ? cpu_ticks(pid) : -1;
    const double start = now_s(), end = start + seconds;
    while (!stop_requested) {
        double left = end - now_s();
        if (left <= 0)
            break;
        pollfd ready{channel.fd.get(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        for (;;) {
            ssize_t got = recv(channel.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < static_cast<ssize_t>(NLMSG_HDRLEN))
                break;
            const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
            std::size_t length = header->nlmsg_len;
            std::size_t data = static_cast<std::size_t>(got) - NLMSG_HDRLEN;
            if (length > data)
                length = data;
            count(c, header->nlmsg_type,
                  {reinterpret_cast<const char*>(buffer) + NLMSG_HDRLEN, length});
        }
    }
    const double took = now_s() - start;
    long long ticks_after = pid > 0 ? cpu_ticks(pid) : -1;
    // Every serial from the first to the highest is an event (one counter
    // numbers them all): seen, or missed by the copy.
    serial_gaps_settle(c.gaps);
    unsigned long long missed = serial_gaps_settle(c.gaps);
    unsigned long long span = c.first_serial == 0 ? 0 : c.gaps.highest - c.first_serial + 1;
    unsigned long long events = span - missed;
    std::printf("%s: %.1f s, %llu records (%.1f/s), %llu events (%.1f/s), SYSCALL %llu PATH %llu "
                "CWD %llu PROCTITLE %llu EOE %llu other %llu, events missed by the copy %llu",
                label.c_str(), took, c.records, static_cast<double>(c.records) / took, events,
                static_cast<double>(events) / took, c.syscall, c.path, c.cwd, c.proctitle, c.eoe,
                c.other, missed);
    if (ticks_before >= 0 && ticks_after >= 0) {
        double ms = static_cast<double>(ticks_after - ticks_before) * 1000.0 /
                    static_cast<double>(sysconf(_SC_CLK_TCK));
        std::printf(", pid %ld cpu %.0f ms (%.2f ms/s, %.3f %% of one CPU)", pid, ms, ms / took,
                    ms / took / 10.0);
    } else if (pid > 0) {
        std::printf(", pid %ld: no processor time", pid);
    }
    std::printf("\n");
    return 0;
}
