// Fuzz target for the record path: datagrams as the kernel would send them,
// through the channel's length checks, the correlation of a call's records,
// the classification, the delayed checks and the complaints.
//
// Input: one options byte, then one or more datagrams (netlink header and
// record text, as received) separated by DATAGRAM_SEPARATOR. Each datagram
// is handed to the reader by the kernel_calls seam as one receive from the
// kernel (sender address of 12 bytes, port 0). Options bits:
//   0    debug mode (debug lines and complaints both captured)
//   1-2  create delay: 0, 0, 1 s (delayed checks with real timers in a real
//        epoll set), -1 (a delay that cannot be armed)
//   3    ignore lists: process "sh", file names "x" and ""
//   4    each receive is interrupted once (EINTR) before it delivers
//   5    at the end, judge the pending checks (stat) instead of dropping them
//   6-7  how the messages are taken: read_audit_event() one at a time;
//        read_audit_events() receiving singly (no recvmmsg); the same with
//        recvmmsg delivering up to AUDIT_BATCH_MAX, or at most 3, per call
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
#include <iterator>
#include <string_view>

#include "analysis/complaints.h"
#include "analysis/creation_checks.h"
#include "analysis/record_reader.h"
#include "audit/kernel_calls.h"
#include "audit/netlink_channel.h"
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

// The kernel as the seam plays it: the input's datagrams, queued.
struct seam_state {
    std::string_view queue[4096];
    std::size_t queued = 0;
    std::size_t next = 0;
    bool interrupt = false;       // fail each receive call once with EINTR
    bool interrupted = false;     // ... and this call has been
    unsigned int batch_cap = 0;   // most datagrams per recvmmsg call
    struct region {
        void* start;
        std::size_t size;
    };
    region poisoned[AUDIT_BATCH_MAX + 1];  // receive buffers, poisoned past the data
    int poisoned_count = 0;
};
seam_state seam;

void unpoison_buffers()
{
#ifdef QUILLWARD_FUZZ_ASAN
    for (int i = 0; i < seam.poisoned_count; ++i)
        ASAN_UNPOISON_MEMORY_REGION(seam.poisoned[i].start, seam.poisoned[i].size);
#endif
    seam.poisoned_count = 0;
}

// A buffer about to be received into again; the others of a batch stay
// poisoned until the reader is done with the batch.
void unpoison_buffer(void* buffer)
{
    for (int i = 0; i < seam.poisoned_count; ++i) {
        if (seam.poisoned[i].start != buffer)
            continue;
#ifdef QUILLWARD_FUZZ_ASAN
        ASAN_UNPOISON_MEMORY_REGION(seam.poisoned[i].start, seam.poisoned[i].size);
#endif
        seam.poisoned[i] = seam.poisoned[--seam.poisoned_count];
        return;
    }
}

// Bytes of earlier messages must never be read: past the data (and the
// terminator the reader may put right after it) the buffer is off limits
// until the next receive. The header fields are read before the length check,
// so a short datagram leaves the header readable.
void poison_rest(void* buffer, std::size_t received, std::size_t size)
{
#ifdef QUILLWARD_FUZZ_ASAN
    std::size_t readable = received < NLMSG_HDRLEN ? NLMSG_HDRLEN : received + 1;
    if (readable < size && seam.poisoned_count < AUDIT_BATCH_MAX + 1) {
        seam.poisoned[seam.poisoned_count++] = {buffer, size};
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(buffer) + readable, size - readable);
    }
#else
    (void)buffer;
    (void)received;
    (void)size;
#endif
}

bool interrupt_now()
{
    if (!seam.interrupt || seam.interrupted)
        return false;
    seam.interrupted = true;
    errno = EINTR;
    return true;
}

// One datagram from the kernel into `buffer`: cut to the buffer as the
// kernel cuts it. The sender is the kernel: port 0, a 12-byte address.
std::size_t deliver(void* buffer, std::size_t size, sockaddr* from, socklen_t* from_len)
{
    std::string_view datagram = seam.queue[seam.next++];
    std::size_t n = datagram.size() < size ? datagram.size() : size;
    if (n != 0)
        std::memcpy(buffer, datagram.data(), n);
    sockaddr_nl kernel_address{};
    kernel_address.nl_family = AF_NETLINK;
    std::memcpy(from, &kernel_address, sizeof kernel_address);
    *from_len = sizeof kernel_address;
    poison_rest(buffer, n, size);
    return n;
}

ssize_t fuzz_recvfrom(int, void* buf, size_t len, int flags, sockaddr* from, socklen_t* from_len)
{
    unpoison_buffer(buf);
    if (interrupt_now())
        return -1;
    seam.interrupted = false;
    if (seam.next == seam.queued) {
        // Only a non-blocking receive may find the queue empty: a blocking
        // one would wait forever on a real socket.
        check((flags & MSG_DONTWAIT) != 0);
        errno = EAGAIN;
        return -1;
    }
    return static_cast<ssize_t>(deliver(buf, len, from, from_len));
}

int fuzz_recvmmsg(int, mmsghdr* messages, unsigned int count, int flags, timespec*)
{
    for (unsigned int i = 0; i < count; ++i)
        unpoison_buffer(messages[i].msg_hdr.msg_iov[0].iov_base);
    if (interrupt_now())
        return -1;
    seam.interrupted = false;
    check(flags == MSG_WAITFORONE && count <= AUDIT_BATCH_MAX);
    check(seam.next < seam.queued);  // called only when a message is waiting
    unsigned int taken = 0;
    while (taken < count && taken < seam.batch_cap && seam.next < seam.queued) {
        msghdr& header = messages[taken].msg_hdr;
        check(header.msg_iovlen == 1 && header.msg_namelen >= sizeof(sockaddr_nl));
        const iovec& buffer = header.msg_iov[0];
        std::size_t datagram_size = seam.queue[seam.next].size();
        messages[taken].msg_len = static_cast<unsigned int>(
            deliver(buffer.iov_base, buffer.iov_len, static_cast<sockaddr*>(header.msg_name),
                    &header.msg_namelen));
        header.msg_flags = datagram_size > buffer.iov_len ? MSG_TRUNC : 0;
        ++taken;
    }
    return static_cast<int>(taken);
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
    // Complaints at LOG_CRIT; the watch-rule notices are the only others.
    if (std::strstr(text, " without using temporary file ") != nullptr)
        check(priority == LOG_CRIT);
    else
        check(priority == LOG_WARNING || priority == LOG_NOTICE);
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

    // Each datagram in a heap block of its own size, so that the seam's
    // reads are bounded too.
    datagram_splitter datagrams{
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)};
    seam.queued = 0;
    seam.next = 0;
    for (std::string_view datagram; seam.queued < std::size(seam.queue) && datagrams.next(datagram);) {
        auto* copy = static_cast<char*>(std::malloc(datagram.size()));
        if (copy == nullptr && !datagram.empty())
            break;
        if (!datagram.empty())
            std::memcpy(copy, datagram.data(), datagram.size());
        seam.queue[seam.queued++] = std::string_view(copy, datagram.size());
    }
    seam.interrupt = (options & 16) != 0;
    seam.interrupted = false;

    // How the event loop takes the messages: one per call, or batches,
    // received singly or with recvmmsg.
    int reading = (options >> 6) & 3;
    kernel.recvmmsg = reading >= 2 ? fuzz_recvmmsg : nullptr;
    seam.batch_cap = reading == 2 ? AUDIT_BATCH_MAX : 3;
    while (seam.next < seam.queued) {
        std::size_t before = seam.next;
        if (reading == 0) {
            read_audit_event(1000);  // the seam ignores the descriptor
            check(seam.next == before + 1);
        } else {
            read_audit_events(1000);
            check(seam.next > before);
        }
        unpoison_buffers();
        check_recent_paths();
    }

    for (std::size_t i = 0; i < seam.queued; ++i)
        std::free(const_cast<char*>(seam.queue[i].data()));
    if (options & 32)
        judge_pending_checks();
    release_pending_checks();
    check_recent_paths();
    release_recent_paths();
    reset_correlation();
    return 0;
}
