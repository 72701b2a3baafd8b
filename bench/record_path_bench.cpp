// The record path without the kernel: record texts captured from the kernel
// (bench/fixtures/records.txt, made by bench/capture-records.sh) are handed to
// read_audit_event() through the kernel_calls seam, one datagram per receive,
// with complaints caught by log_capture. Reports time and heap allocations per
// event, so that a regression in parsing shows without a kernel run.
#include <benchmark/benchmark.h>
#include <linux/audit.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/complaints.h"
#include "analysis/record_reader.h"
#include "audit/kernel_calls.h"
#include "daemon/log.h"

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

const event* feeding = nullptr;
std::size_t next_datagram = 0;

ssize_t fixture_recvfrom(int, void* buf, size_t len, int, sockaddr* from, socklen_t* from_len)
{
    if (feeding == nullptr || next_datagram >= feeding->size()) {
        errno = EAGAIN;
        return -1;
    }
    const datagram& d = (*feeding)[next_datagram++];
    std::size_t n = d.bytes.size() < len ? d.bytes.size() : len;
    std::memcpy(buf, d.bytes.data(), n);
    sockaddr_nl kernel_address{};
    kernel_address.nl_family = AF_NETLINK;
    std::memcpy(from, &kernel_address, sizeof kernel_address);
    *from_len = sizeof kernel_address;
    return static_cast<ssize_t>(n);
}

long reports = 0;
void count_report(int, const char*)
{
    ++reports;
}
void ignore_debug(const char*) {}
const log_sink counting_sink = {count_report, ignore_debug};

// Feeds `cycle` events round and round, one event per iteration.
void run_events(benchmark::State& state, const std::vector<event>& cycle)
{
    kernel.recvfrom = fixture_recvfrom;
    log_capture = &counting_sink;
    reset_correlation();
    release_recent_paths();
    reports = 0;
    std::size_t which = 0;
    unsigned long allocations_before = allocations;
    for (auto _ : state) {
        feeding = &cycle[which];
        next_datagram = 0;
        for (std::size_t i = 0; i < feeding->size(); ++i)
            read_audit_event(3);
        which = which + 1 == cycle.size() ? 0 : which + 1;
    }
    double events = static_cast<double>(state.iterations());
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations - allocations_before) / events;
    state.counters["complaints_per_event"] = static_cast<double>(reports) / events;
    state.SetItemsProcessed(state.iterations());
    log_capture = nullptr;
    kernel = real_kernel_calls;
    release_recent_paths();
    reset_correlation();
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

// A file modified in place (the fixture's second event), remembered.
void modified_same_path(benchmark::State& state)
{
    run_events(state, {variant(fixture[fixture.size() > 1 ? 1 : 0], 'a')});
}

}  // namespace

BENCHMARK(created_same_path);
BENCHMARK(created_eleven_paths);
BENCHMARK(modified_same_path);
BENCHMARK_MAIN();
