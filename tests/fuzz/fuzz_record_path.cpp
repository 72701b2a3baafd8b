// Fuzz target for the record path: datagrams as the kernel would send them,
// through the channel's length checks, the correlation of a call's records,
// the classification, the delayed checks and the complaints.
//
// Input: one options byte, then one or more datagrams (netlink header and
// record text, as received) separated by DATAGRAM_SEPARATOR. Each datagram
// is handed to read_audit_event() by the kernel_calls seam as one receive
// from the kernel (sender address of 12 bytes, port 0). Options bits:
//   0    debug mode (debug lines and complaints both captured)
//   1-2  create delay: 0, 0, 1 s (delayed checks with real timers in a real
//        epoll set), -1 (a delay that cannot be armed)
//   3    ignore lists: process "sh", file names "x" and ""
//   4    each receive is interrupted once (EINTR) before it delivers
//   5    at the end, judge the pending checks (stat) instead of dropping them
// Every input starts from the daemon's start-up state and ends with
// everything released, so that each run stands alone.
//
// Checked besides memory errors and undefined behaviour: the reader never
// reads a byte past those received (the rest of the receive buffer is
// poisoned under AddressSanitizer), every line written is one line with no
// control byte in it, complaints are at LOG_CRIT, and the recent-path memory
// holds at most RECENT_PATHS_MAX entries.
#include <linux/netlink.h>
#include <sys/epoll.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "analysis/complaints.h"
#include "analysis/creation_checks.h"
#include "analysis/record_reader.h"
#include "audit/kernel_calls.h"
#include "daemon/daemon_state.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "fuzz_input.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLWARD_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLWARD_FUZZ_ASAN 1
#endif
#ifdef QUILLWARD_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct seam_state {
    std::string_view datagram;  // what the next receive delivers
    bool interrupt = false;     // fail the next receive once with EINTR
    int receives = 0;
    void* buffer = nullptr;  // the last receive buffer, poisoned past the data
    std::size_t buffer_size = 0;
};
seam_state seam;

void unpoison_buffer()
{
#ifdef QUILLWARD_FUZZ_ASAN
    if (seam.buffer != nullptr)
        ASAN_UNPOISON_MEMORY_REGION(seam.buffer, seam.buffer_size);
#endif
    seam.buffer = nullptr;
}

ssize_t fuzz_recvfrom(int, void* buf, size_t len, int, sockaddr* from, socklen_t* from_len)
{
    unpoison_buffer();
    if (seam.interrupt) {
        seam.interrupt = false;
        errno = EINTR;
        return -1;
    }
    ++seam.receives;
    // A datagram longer than the buffer is cut, as the kernel cuts it.
    std::size_t n = seam.datagram.size() < len ? seam.datagram.size() : len;
    if (n != 0)
        std::memcpy(buf, seam.datagram.data(), n);
    sockaddr_nl kernel_address{};
    kernel_address.nl_family = AF_NETLINK;
    std::memcpy(from, &kernel_address, sizeof kernel_address);
    *from_len = sizeof kernel_address;
    // Bytes of earlier messages must never be read: past the data (and the
    // terminator the reader may put right after it), the buffer is off
    // limits until the next receive. The header fields are read before the
    // length check, so a short datagram leaves the header readable.
#ifdef QUILLWARD_FUZZ_ASAN
    std::size_t readable = n < NLMSG_HDRLEN ? NLMSG_HDRLEN : n + 1;
    if (readable < len) {
        seam.buffer = buf;
        seam.buffer_size = len;
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(buf) + readable, len - readable);
    }
#endif
    return static_cast<ssize_t>(n);
}

// One line: no control byte, apart from the newline that may end it.
void check_one_line(const char* text)
{
    std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool final_newline = c == '\n' && i + 1 == length;
        check(final_newline || (c >= 0x20 && c != 0x7f));
    }
}

void capture_report(int priority, const char* text)
{
    check(priority == LOG_CRIT);
    check_one_line(text);
}

void capture_debug(const char* text)
{
    check(std::strncmp(text, "ignoring temp file ", 19) == 0);
    check_one_line(text);
}

const log_sink capture = {capture_report, capture_debug};

const char* const ignored_comm = "sh";
const char* const ignored_files[] = {"x", ""};

void apply_options(std::uint8_t options)
{
    settings = daemon_settings{};
    settings.debug = options & 1;
    static constexpr int delays[] = {0, 0, 1, -1};
    settings.create_delay = delays[(options >> 1) & 3];
    if (options & 8) {
        settings.ignore_comms[0] = ignored_comm;
        settings.ignore_comm_count = 1;
        settings.ignore_files[0] = ignored_files[0];
        settings.ignore_files[1] = ignored_files[1];
        settings.ignore_file_count = 2;
    }
}

void check_recent_paths()
{
    int entries = 0;
    for (recent_path* entry = recent_paths.entries.first; entry != nullptr;
         entry = entry->link.next)
        ++entries;
    check(entries == recent_paths.count && entries <= RECENT_PATHS_MAX);
}

void judge_pending_checks()
{
    while (pending_check* check_record = pending_checks.first)
        finish_creation_check(check_record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    epoll_descriptor = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_descriptor < 0)
        std::abort();
    kernel.recvfrom = fuzz_recvfrom;
    log_capture = &capture;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::uint8_t options = data[0];
    apply_options(options);
    reset_correlation();

    datagram_splitter datagrams{
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)};
    std::string_view datagram;
    while (datagrams.next(datagram)) {
        // A heap block of the datagram's own size, so that the seam's reads
        // are bounded too.
        auto* copy = static_cast<char*>(std::malloc(datagram.size()));
        if (copy == nullptr && !datagram.empty())
            break;
        if (!datagram.empty())
            std::memcpy(copy, datagram.data(), datagram.size());
        seam.datagram = std::string_view(copy, datagram.size());
        seam.interrupt = (options & 16) != 0;
        int before = seam.receives;
        read_audit_event(1000);  // the seam ignores the descriptor
        check(seam.receives == before + 1);
        unpoison_buffer();
        std::free(copy);
        check_recent_paths();
    }

    if (options & 32)
        judge_pending_checks();
    release_pending_checks();
    check_recent_paths();
    release_recent_paths();
    reset_correlation();
    return 0;
}
