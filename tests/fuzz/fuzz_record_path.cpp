// Fuzz target for the record path: datagrams as the kernel would send them,
// taken in batches by the audit intake (its length checks, the record text cut
// to what arrived), then the correlation of a call's records, the
// classification, the delayed judgements and the complaints, in a write analysis
// owned here as the daemon's start-up owns its own.
//
// Input: one options byte, then one or more datagrams (netlink header and
// record text, as received) separated by DATAGRAM_SEPARATOR. The channel's
// kernel_calls table is a canned one: its recvmmsg delivers the input's
// datagrams in order, each as one message from the kernel (sender address of
// 12 bytes, port 0). Every batch is handled as the daemon's audit source
// handles one, except that removed-rule notices, which the daemon's rule
// keeper takes, are handed to the analysis too (it must pass them over).
// Options bits:
//   0    debug mode (debug lines and complaints both captured)
//   1-2  create and modify delay: 0, 0, 1 s (delayed judgements with real
//        timers in a real epoll set), -1 (taken as no delay)
//   3    ignore lists: process "sh", file names "x" and ""
//   4    each receive call is interrupted once (EINTR) before it delivers
//   5    after each batch, a wake-up of the unfinished-call timer with no
//        bound (every noted write handed on, its call's slot freed); at the
//        end, the pending writes judged (stat) before the analysis ends,
//        which judges what is left too
//   6-7  the most messages a receive call delivers: 1 (a quiet socket, one
//        message per wake-up), 2, AUDIT_BATCH_MAX (a burst), 3
// Every input starts from the daemon's start-up state and ends with
// everything released, so that each run stands alone.
//
// Checked besides memory errors and undefined behaviour: the intake never
// reads a byte past those received (the rest of every receive buffer is
// poisoned under AddressSanitizer until its batch is handled), each batch
// holds exactly the messages delivered and each record's text lies within the
// bytes received, every line written is one line with no control byte in it,
// complaints are at LOG_CRIT, the recent-path memory holds at most
// RECENT_PATHS_MAX entries, the index of the pending judgements no more
// entries than they are and nothing once they are judged, and the record
// path neither sends nor polls.
#include <linux/audit.h>
#include <linux/netlink.h>
#include <sys/eventfd.h>
#include <syslog.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "analysis/complaints.h"
#include "analysis/correlation.h"
#include "analysis/delayed_judgements.h"
#include "analysis/verdict.h"
#include "analysis/write_analysis.h"
#include "analysis/write_filter.h"
#include "audit/kernel_calls.h"
#include "audit/netlink_channel.h"
#include "audit/record_intake.h"
#include "caught_log.h"
#include "common/event_scheduler.h"
#include "common/log.h"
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

// The kernel as the canned calls play it: the input's datagrams, queued.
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
    region poisoned[AUDIT_BATCH_MAX];  // receive buffers, poisoned past the data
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

// Bytes of earlier messages must never be read: past the data (and the
// terminator the intake puts right after the text) the buffer is off limits
// until its batch is handled. The header fields are read before the length
// check, so a short datagram leaves the header readable.
void poison_rest(void* buffer, std::size_t received, std::size_t size)
{
#ifdef QUILLWARD_FUZZ_ASAN
    std::size_t readable = received < NLMSG_HDRLEN ? NLMSG_HDRLEN : received + 1;
    if (readable < size && seam.poisoned_count < AUDIT_BATCH_MAX) {
        seam.poisoned[seam.poisoned_count++] = {buffer, size};
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(buffer) + readable, size - readable);
    }
#else
    (void)buffer;
    (void)received;
    (void)size;
#endif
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

int fuzz_recvmmsg(int, mmsghdr* messages, unsigned int count, int flags, timespec* timeout)
{
    // Every batch is handled before the next receive, so nothing is poisoned.
    check(seam.poisoned_count == 0);
    if (seam.interrupt && !seam.interrupted) {
        seam.interrupted = true;
        errno = EINTR;
        return -1;
    }
    seam.interrupted = false;
    check(flags == MSG_WAITFORONE && count <= AUDIT_BATCH_MAX && timeout == nullptr);
    // Called only when a message is waiting, as the event loop calls it: a
    // blocking receive on an empty queue would wait forever on a real socket.
    check(seam.next < seam.queued);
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

// A real descriptor for the channel to hold, which nothing reads.
int fuzz_socket(int, int, int)
{
    return eventfd(0, EFD_CLOEXEC);
}

// The record path only receives.
ssize_t fuzz_sendto(int, const void*, size_t, int, const sockaddr*, socklen_t)
{
    std::abort();
}
ssize_t fuzz_recvfrom(int, void*, size_t, int, sockaddr*, socklen_t*)
{
    std::abort();
}
int fuzz_poll(pollfd*, nfds_t, int)
{
    std::abort();
}

const kernel_calls fuzz_kernel = {fuzz_socket, fuzz_sendto, fuzz_recvfrom, fuzz_poll,
                                  fuzz_recvmmsg};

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

// Below the daemon, the only reports are the complaints.
void check_report(const quillward_test::caught_report& report)
{
    check(report.priority == LOG_CRIT);
    check(report.text.find(" without using temporary file ") != std::string::npos);
    check_one_line(report.text.c_str());
}

// The analysis's debug lines: a write passed over, and why.
bool starts_with(const char* text, std::string_view start)
{
    return std::strncmp(text, start.data(), start.size()) == 0;
}

void check_debug_line(const char* text)
{
    bool known = false;
    for (verdict reason : {verdict::unknown_call, verdict::special_file, verdict::outside_roots,
                           verdict::memory_file_system, verdict::temporary_name,
                           verdict::ignored_process, verdict::ignored_file})
        known = known || starts_with(text, verdict_text(reason));
    check(known);
    check_one_line(text);
}

// What the analysis logged, checked and let go of.
quillward_test::caught_log caught;

void check_caught()
{
    for (const quillward_test::caught_report& report : caught.reports)
        check_report(report);
    for (const std::string& line : caught.debug_lines)
        check_debug_line(line.c_str());
    caught.clear();
}

const char* const ignored_comm = "sh";
const char* const ignored_files[] = {"x", ""};

write_filter filter_for(std::uint8_t options)
{
    write_filter filter;
    if (options & 8) {
        filter.ignore_comms[0] = ignored_comm;
        filter.ignore_comm_count = 1;
        filter.ignore_files[0] = ignored_files[0];
        filter.ignore_files[1] = ignored_files[1];
        filter.ignore_file_count = 2;
    }
    return filter;
}

void check_recent_paths(const write_analysis& analysis)
{
    int entries = 0;
    for (const recent_path* entry = TAILQ_FIRST(&analysis.recent.entries); entry != nullptr;
         entry = TAILQ_NEXT(entry, link))
        ++entries;
    check(entries == analysis.recent.count && entries <= RECENT_PATHS_MAX);
    const delayed_judgements& judgements = analysis.judgements;
    check(judgements.index.count <= static_cast<std::size_t>(judgements.creations.count +
                                                             judgements.modifications.count));
}

void judge_pending_checks(write_analysis& analysis)
{
    judge_pending_now(analysis.judgements);
}

// One batch handled as the daemon's audit source handles it.
void handle_batch(write_analysis& analysis, audit_reply_batch& received)
{
    for (int i = 0; i < received.count; ++i) {
        audit_record record;
        int result = batch_record(received, i, record);
        check(result == 0 || result == 1);  // the canned kernel never fails a receive
        if (result == 0)
            continue;
        const audit_reply_record& reply = received.replies[i];
        const char* data = reinterpret_cast<const char*>(reply.message) + NLMSG_HDRLEN;
        check(record.type == reply.type && record.text.data() == data &&
              record.text.size() + NLMSG_HDRLEN <= reply.received &&
              record.text.size() <= reply.len && data[record.text.size()] == '\0');
        handle_audit_record(analysis, record.type, record.text);
    }
}

// What lives as long as the process: the epoll set the judgement timers are
// registered in, the channel with the canned calls, the receive buffers.
event_scheduler scheduler;
audit_channel channel;
audit_reply_batch batch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    channel.calls = &fuzz_kernel;
    if (scheduler_open(scheduler) < 0 || audit_channel_open(channel) < 0)
        std::abort();
    batch_prepare(batch);
    quillward_test::catch_log(&caught);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::uint8_t options = data[0];
    log_init((options & 1) ? log_channel::standard_streams : log_channel::system_log);
    static constexpr int delays[] = {0, 0, 1, -1};
    const write_filter filter = filter_for(options);
    write_analysis analysis;
    const int delay = delays[(options >> 1) & 3];
    // The whole file system is watched, so that every absolute path counts;
    // a search stops at the root itself, so that a run does not depend on
    // what the machine's file system holds.
    static const char* const everything[] = {"/"};
    analysis_init(analysis, filter, delay, delay, scheduler, everything, 1);
    resolver_init(analysis.paths, everything, 1,
                  resolver_settings{.search = {.depth = 0, .directories = 1, .entries = 0}});
    // With the pending checks judged at the end, every batch is also taken as
    // the last of its calls: a wake-up of the unfinished-call timer with no
    // bound hands on every noted write between batches.
    const bool sweep_each_batch = (options & 32) != 0;
    if (sweep_each_batch)
        analysis.unfinished.bound_ms = 0;

    // Each datagram in a heap block of its own size, so that the canned
    // kernel's reads are bounded too.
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
    static constexpr unsigned int caps[] = {1, 2, AUDIT_BATCH_MAX, 3};
    seam.batch_cap = caps[(options >> 6) & 3];

    // One wake-up of the event loop per batch, while messages are waiting.
    while (seam.next < seam.queued) {
        std::size_t before = seam.next;
        audit_get_replies(channel, batch);
        std::size_t delivered = seam.next - before;
        check(delivered >= 1 && delivered <= seam.batch_cap &&
              static_cast<std::size_t>(batch.count) == delivered);
        handle_batch(analysis, batch);
        check_caught();
        unpoison_buffers();
        check_recent_paths(analysis);
        if (sweep_each_batch) {
            sweep_unfinished_calls(&analysis);
            for (const call_state& call : analysis.calls.calls)
                check(call.noted_count == 0);
        }
    }

    for (std::size_t i = 0; i < seam.queued; ++i)
        std::free(const_cast<char*>(seam.queue[i].data()));
    if (options & 32)
        judge_pending_checks(analysis);
    check_recent_paths(analysis);
    analysis_finish(analysis);
    check_caught();
    check(TAILQ_EMPTY(&analysis.judgements.creations.pending) &&
          TAILQ_EMPTY(&analysis.judgements.modifications.pending) && analysis.recent.count == 0 &&
          analysis.judgements.index.count == 0 && analysis.judgements.index.buckets == nullptr);
    return 0;
}
