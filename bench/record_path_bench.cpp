// The record path without the kernel: record texts captured from the kernel
// (bench/fixtures/records.txt, made by bench/capture-records.sh) are taken by
// the audit intake from a channel whose canned recvmmsg answers with them,
// each batch handed record by record to handle_audit_record() as the daemon's
// audit source hands it, into a write analysis owned here, with complaints
// caught by log_capture. Reports time and heap allocations per event, so that
// a regression in parsing shows without a kernel run. Each benchmark runs
// with the whole event taken in one receive (a burst) and with one message
// per receive (a quiet socket).
#include <benchmark/benchmark.h>
#include <linux/audit.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "analysis/correlation.h"
#include "analysis/write_analysis.h"
#include "analysis/write_filter.h"
#include "audit/kernel_calls.h"
#include "audit/netlink_channel.h"
#include "audit/record_intake.h"
#include "caught_log.h"
#include "common/event_scheduler.h"
#include "common/log.h"

// Every heap allocation of the process passes here (operator new ends in malloc).
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
namespace {
unsigned long allocations = 0;
}
extern "C" void* malloc(std::size_t size)
{
    ++allocations;
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size)
{
    ++allocations;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size)
{
    ++allocations;
    return __libc_realloc(block, size);
}

namespace {

struct datagram {
    std::vector<unsigned char> bytes;
};
using event = std::vector<datagram>;

datagram make_datagram(int type, const std::string& text)
{
    datagram d;
    d.bytes.assign(NLMSG_HDRLEN + text.size(), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(text.size());  // the kernel's quirk: text only
    header.nlmsg_type = static_cast<std::uint16_t>(type);
    std::memcpy(d.bytes.data(), &header, sizeof header);
    std::memcpy(d.bytes.data() + NLMSG_HDRLEN, text.data(), text.size());
    return d;
}

// The value after `key` up to the next space or quote.
std::string field_text(const std::string& text, const std::string& key)
{
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    if (at < text.size() && text[at] == '"')
        ++at;
    return text.substr(at, text.find_first_of(" \"", at) - at);
}

std::string identity_text(const struct stat& status)
{
    char text[64];
    std::snprintf(text, sizeof text, "inode=%llu dev=%02x:%02x",
                  static_cast<unsigned long long>(status.st_ino), major(status.st_dev),
                  minor(status.st_dev));
    return text;
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The fixture's directory, made here: the analysis's one watched directory.
char fixture_dir[] = "/tmp/quillward-bench-XXXXXX";
const char* const fixture_roots[] = {fixture_dir};

// The fixture's directory and file made here, and its records rewritten to
// name them, identities included: the daemon checks a relative name against
// the identity its records give, so the figures show that check succeeding,
// as it does on a device.
void localize(std::vector<std::vector<std::pair<int, std::string>>>& events)
{
    std::string old_dir, dir_identity, file_identity, file_name;
    for (const auto& [type, text] : events.front()) {
        if (type == AUDIT_CWD)
            old_dir = field_text(text, "cwd=");
        if (type == AUDIT_PATH) {
            std::string identity = "inode=" + field_text(text, "inode=") + " dev=" + field_text(text, "dev=");
            if (text.find("nametype=PARENT") != std::string::npos) {
                dir_identity = identity;
            } else {
                file_identity = identity;
                file_name = field_text(text, "name=");
            }
        }
    }
    char* dir = fixture_dir;
    if (old_dir.empty() || file_name.empty() || mkdtemp(dir) == nullptr) {
        std::fprintf(stderr, "record fixture: cannot make its directory\n");
        std::exit(1);
    }
    // The events are fed as variants whose name ends in 'a' (see variant()).
    file_name.back() = 'a';
    std::string file = std::string(dir) + "/" + file_name;
    std::FILE* made = std::fopen(file.c_str(), "w");
    struct stat dir_status{}, file_status{};
    if (made == nullptr || std::fputs("first\n", made) < 0 || std::fclose(made) != 0 ||
        stat(dir, &dir_status) != 0 || stat(file.c_str(), &file_status) != 0) {
        std::fprintf(stderr, "record fixture: cannot make %s\n", file.c_str());
        std::exit(1);
    }
    for (auto& records : events) {
        for (auto& [type, text] : records) {
            replace_all(text, old_dir, dir);
            replace_all(text, dir_identity, identity_text(dir_status));
            replace_all(text, file_identity, identity_text(file_status));
        }
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(fixture_dir, ignored);
    });
}

// The fixture's events: one line per record, "TYPE TEXT", an event ending at EOE.
std::vector<std::vector<std::pair<int, std::string>>> load_fixture()
{
    std::ifstream in(QUILLWARD_RECORD_FIXTURE);
    std::vector<std::vector<std::pair<int, std::string>>> events(1);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        int type = std::atoi(line.substr(0, space).c_str());
        events.back().emplace_back(type, line.substr(space + 1));
        if (type == AUDIT_EOE)
            events.emplace_back();
    }
    events.pop_back();
    if (events.empty() || events.front().size() < 5) {
        std::fprintf(stderr, "record fixture %s is missing or short\n", QUILLWARD_RECORD_FIXTURE);
        std::exit(1);
    }
    localize(events);
    return events;
}

// The event with the written file's name given another last letter, so that
// a cycle of such events names as many distinct paths.
event variant(const std::vector<std::pair<int, std::string>>& records, char letter)
{
    event e;
    for (auto [type, text] : records) {
        if (type == AUDIT_PATH && text.find("nametype=PARENT") == std::string::npos) {
            std::size_t name = text.find("name=\"");
            std::size_t end = name == std::string::npos ? name : text.find('"', name + 6);
            if (end != std::string::npos)
                text[end - 1] = letter;
        }
        e.push_back(make_datagram(type, text));
    }
    return e;
}

// The canned kernel: the event being fed, at most `per_receive` of its
// datagrams per receive call.
const event* feeding = nullptr;
std::size_t next_datagram = 0;
unsigned int per_receive = AUDIT_BATCH_MAX;
unsigned long receives = 0;

int fixture_recvmmsg(int, mmsghdr* messages, unsigned int count, int, timespec*)
{
    ++receives;
    unsigned int taken = 0;
    while (feeding != nullptr && taken < count && taken < per_receive &&
           next_datagram < feeding->size()) {
        const datagram& d = (*feeding)[next_datagram++];
        msghdr& header = messages[taken].msg_hdr;
        const iovec& buffer = header.msg_iov[0];
        std::size_t n = d.bytes.size() < buffer.iov_len ? d.bytes.size() : buffer.iov_len;
        std::memcpy(buffer.iov_base, d.bytes.data(), n);
        sockaddr_nl kernel_address{};
        kernel_address.nl_family = AF_NETLINK;
        std::memcpy(header.msg_name, &kernel_address, sizeof kernel_address);
        header.msg_namelen = sizeof kernel_address;
        header.msg_flags = 0;
        messages[taken++].msg_len = static_cast<unsigned int>(n);
    }
    if (taken == 0) {
        errno = EAGAIN;
        return -1;
    }
    return static_cast<int>(taken);
}

// A real descriptor for the channel to hold, which nothing reads.
int fixture_socket(int, int, int)
{
    return eventfd(0, EFD_CLOEXEC);
}

// The record path only receives batches.
ssize_t no_sendto(int, const void*, size_t, int, const sockaddr*, socklen_t)
{
    errno = EOPNOTSUPP;
    return -1;
}
ssize_t no_recvfrom(int, void*, size_t, int, sockaddr*, socklen_t*)
{
    errno = EOPNOTSUPP;
    return -1;
}
int no_poll(pollfd*, nfds_t, int)
{
    errno = EOPNOTSUPP;
    return -1;
}

const kernel_calls fixture_kernel = {fixture_socket, no_sendto, no_recvfrom, no_poll,
                                     fixture_recvmmsg};

// The complaints only counted, so that catching them costs the loop nothing
// the daemon's log would not.
quillward_test::caught_log counted;

audit_reply_batch batch;  // the receive buffers, as the daemon's audit source holds them

// A journal of the benchmark's own at /run/systemd/journal/socket, in a mount
// namespace of the process's own (as root), read and dropped by a thread:
// the complaints then go through the log's journal sender as the daemon's do.
// False when it cannot be made.
std::atomic<long> journal_entries{0};

bool own_journal()
{
    static int made = -1;
    if (made >= 0)
        return made == 1;
    made = 0;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") != 0 ||
        mkdir("/run/systemd/journal", 0755) != 0)
        return false;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/systemd/journal/socket");
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    std::thread([fd] {
        static char entry[1 << 18];
        for (;;) {
            if (recv(fd, entry, sizeof entry, 0) > 0)
                ++journal_entries;
            else if (errno != EINTR)
                break;
        }
    }).detach();
    made = 1;
    return true;
}

// Feeds `cycle` events round and round, one event per iteration, each taken
// in receives of at most state.range(0) messages. `to_journal`: complaints
// go through the log to a journal of the benchmark's own, not to a sink.
void run_events(benchmark::State& state, const std::vector<event>& cycle, bool to_journal = false)
{
    if (to_journal && !own_journal()) {
        state.SkipWithError("no journal of the benchmark's own (run as root)");
        return;
    }
    audit_channel channel;
    channel.calls = &fixture_kernel;
    event_scheduler scheduler;
    if (audit_channel_open(channel) < 0 || scheduler_open(scheduler) < 0) {
        state.SkipWithError("no descriptor for the channel or the scheduler");
        return;
    }
    batch_prepare(batch);
    const write_filter filter;
    write_analysis analysis;
    analysis_init(analysis, filter, 0, 0, scheduler, fixture_roots, 1);  // created files judged at once
    counted.keep = false;
    counted.clear();
    quillward_test::catch_log(to_journal ? nullptr : &counted);
    per_receive = static_cast<unsigned int>(state.range(0));
    receives = 0;
    long entries_before = journal_entries;
    std::size_t which = 0;
    unsigned long allocations_before = allocations;
    for (auto _ : state) {
        feeding = &cycle[which];
        next_datagram = 0;
        while (next_datagram < feeding->size()) {
            audit_get_replies(channel, batch);
            for (int i = 0; i < batch.count; ++i) {
                audit_record record;
                // The daemon's rule keeper takes the removed-rule notices.
                if (batch_record(batch, i, record) == 1 && record.type != AUDIT_CONFIG_CHANGE)
                    handle_audit_record(analysis, record.type, record.text);
            }
        }
        which = which + 1 == cycle.size() ? 0 : which + 1;
    }
    double events = static_cast<double>(state.iterations());
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations - allocations_before) / events;
    state.counters["complaints_per_event"] = static_cast<double>(counted.report_count) / events;
    if (to_journal) {
        usleep(100000);  // the reader takes the last entries
        state.counters["complaints_per_event"] =
            static_cast<double>(journal_entries - entries_before) / events;
    }
    state.counters["receives_per_event"] = static_cast<double>(receives) / events;
    state.SetItemsProcessed(state.iterations());
    quillward_test::catch_log(nullptr);
    analysis_finish(analysis);
    feeding = nullptr;
}

const auto fixture = load_fixture();

// A file created in place over and over: after the first, the path is
// remembered and the event ends without a complaint. The pure record path.
void created_same_path(benchmark::State& state)
{
    run_events(state, {variant(fixture[0], 'a')});
}

// Eleven paths in a cycle: every event is a complaint (the memory holds ten).
void created_eleven_paths(benchmark::State& state)
{
    std::vector<event> cycle;
    for (char c = 'a'; c < 'a' + 11; ++c)
        cycle.push_back(variant(fixture[0], c));
    run_events(state, cycle);
}

// The same, every complaint sent through the log's journal sender.
void created_eleven_paths_journal(benchmark::State& state)
{
    std::vector<event> cycle;
    for (char c = 'a'; c < 'a' + 11; ++c)
        cycle.push_back(variant(fixture[0], c));
    run_events(state, cycle, true);
}

// A file modified in place (the fixture's second event), remembered.
void modified_same_path(benchmark::State& state)
{
    run_events(state, {variant(fixture[fixture.size() > 1 ? 1 : 0], 'a')});
}

// A directory outside the watched one, holding a symbolic link of another
// name to the fixture's file, as a read-only root's /etc/app.conf ->
// /data/etc/application.conf.
char link_dir[] = "/tmp/quillward-bench-links-XXXXXX";

// The modification with its file named through the link.
std::vector<std::pair<int, std::string>> through_a_link(
    std::vector<std::pair<int, std::string>> records)
{
    if (mkdtemp(link_dir) == nullptr) {
        std::fprintf(stderr, "record fixture: cannot make the link's directory\n");
        std::exit(1);
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(link_dir, ignored);
    });
    for (auto& [type, text] : records) {
        if (type != AUDIT_PATH || text.find("nametype=PARENT") != std::string::npos)
            continue;
        std::string name = field_text(text, "name=");
        name.back() = 'a';  // the file localize() made
        std::string file = name.front() == '/' ? name : std::string(fixture_dir) + "/" + name;
        // variant() gives the link's name its last letter too.
        if (symlink(file.c_str(), (std::string(link_dir) + "/app.cona").c_str()) != 0) {
            std::fprintf(stderr, "record fixture: cannot link to %s\n", file.c_str());
            std::exit(1);
        }
        replace_all(text, "name=\"" + field_text(text, "name=") + "\"",
                    "name=\"" + std::string(link_dir) + "/app.conf\"");
    }
    return records;
}

// The same modification, its file named through a link from outside the
// watched directory: the link is followed by the kernel's lookup at every
// record (open, fstat, the descriptor's path, close).
void modified_through_a_link(benchmark::State& state)
{
    static const auto linked = through_a_link(fixture[fixture.size() > 1 ? 1 : 0]);
    run_events(state, {variant(linked, 'a')});
}

}  // namespace

// Messages per receive: the whole event at once, or one at a time.
BENCHMARK(created_same_path)->ArgName("per_receive")->Arg(AUDIT_BATCH_MAX)->Arg(1);
BENCHMARK(created_eleven_paths)->ArgName("per_receive")->Arg(AUDIT_BATCH_MAX)->Arg(1);
BENCHMARK(created_eleven_paths_journal)->ArgName("per_receive")->Arg(AUDIT_BATCH_MAX);
BENCHMARK(modified_same_path)->ArgName("per_receive")->Arg(AUDIT_BATCH_MAX)->Arg(1);
BENCHMARK(modified_through_a_link)->ArgName("per_receive")->Arg(AUDIT_BATCH_MAX)->Arg(1);
BENCHMARK_MAIN();
