#include "analysis/verdict.h"

#include <sys/stat.h>

#include "common/log.h"

namespace {

constexpr long long NS_PER_MS = 1000000LL;

bool has_capital(std::string_view text)
{
    for (char c : text)
        if (c >= 'A' && c <= 'Z')
            return true;
    return false;
}

// A path ending in a slash gives an empty name; one without a slash comes back whole.
std::string_view last_component(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ignored_process(const write_filter& filter, std::string_view comm)
{
    for (int i = 0; i < filter.ignore_comm_count; ++i)
        if (comm == filter.ignore_comms[i])
            return true;
    return false;
}

bool ignored_file(const write_filter& filter, std::string_view path)
{
    std::string_view last = last_component(path);
    for (int i = 0; i < filter.ignore_file_count; ++i) {
        std::string_view entry = filter.ignore_files[i];
        // An empty entry would otherwise match a path that ends in a slash, whose last component
        // is empty too.
        if (!entry.empty() && last == entry)
            return true;
    }
    return false;
}

// 1: what the call may have written, against the record's kind.
verdict of_record(const write_facts& facts)
{
    const call_writes& call = *facts.call;
    if (facts.named && !call.known)
        return verdict::unknown_call;
    bool written = facts.named && (facts.created ? call.creates : call.writes_existing);
    if (!written)
        return verdict::not_a_write;
    // A device node, FIFO or socket holds no data of its own that a power
    // cut could leave half written.
    return facts.file_type == 0 || facts.file_type == S_IFREG ? verdict::report
                                                               : verdict::special_file;
}

// 2: where the file lies.
verdict of_place(const write_facts& facts)
{
    if (facts.outside_roots)
        return verdict::outside_roots;
    // A power cut loses such a file whole, or it is the kernel's own state.
    if (facts.memory_file_system != nullptr && !facts.watched_as_asked)
        return verdict::memory_file_system;
    return verdict::report;
}

const char* file_type_name(unsigned file_type)
{
    switch (file_type) {
    case S_IFCHR: return "character device";
    case S_IFBLK: return "block device";
    case S_IFIFO: return "FIFO";
    case S_IFSOCK: return "socket";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "symbolic link";
    default: return "file of another type";
    }
}

// 3: the names, against the filter.
verdict of_names(const char* path, const writer& who, const write_filter& filter)
{
    if (looks_temporary(path))
        return verdict::temporary_name;
    if (ignored_process(filter, writer_name(who)))
        return verdict::ignored_process;
    if (ignored_file(filter, path))
        return verdict::ignored_file;
    return verdict::report;
}

bool same_file(const file_identity& recorded, const file_status& now)
{
    return !recorded.known ||
           (now.identity.device == recorded.device && now.identity.inode == recorded.inode);
}

bool changed_after(long long event_ms, const file_status& now)
{
    if (event_ms < 0)
        return true;
    // An event at 5000 ms gives a limit of 4980 ms, in nanoseconds: a file time of 4985 ms still
    // counts as changed, one of 4979 ms does not.
    long long since_ns = (event_ms - FILE_TIME_MARGIN_MS) * NS_PER_MS;
    return now.changed_ns >= since_ns || now.modified_ns >= since_ns;
}

// 4: what became of the file since the write.
verdict of_status(const write_facts& facts)
{
    const write_event& write = *facts.write;
    const file_status& now = *facts.now;
    bool same = now.present && same_file(write.identity, now);
    switch (write.kind) {
    case write_kind::created:
        if (!same)
            return verdict::replaced;
        return now.size == 0 ? verdict::empty : verdict::report;
    case write_kind::opened:
        // Changed since, empty or not: written or truncated in place through
        // the descriptor (ftruncate names no path, so no record of its own
        // reaches this file: logrotate's copytruncate).
        if (!same)
            return verdict::replaced;
        if (!changed_after(write.time_ms, now))
            return verdict::unchanged;
        if (facts.opened_again_later && changed_after(facts.later_open_ms, now))
            return verdict::changed_by_a_later_open;
        return verdict::report;
    case write_kind::truncated:
        return same && now.size == 0 ? verdict::empty : verdict::report;
    }
    return verdict::report;
}

}  // namespace

verdict verdict_of(const write_facts& facts)
{
    if (facts.call != nullptr) {
        verdict recorded = of_record(facts);
        if (recorded != verdict::report)
            return recorded;
    }
    if (verdict placed = of_place(facts); placed != verdict::report)
        return placed;
    if (facts.path != nullptr && facts.who != nullptr && facts.filter != nullptr) {
        verdict named = of_names(facts.path, *facts.who, *facts.filter);
        if (named != verdict::report)
            return named;
    }
    if (facts.reopens_a_creation)
        return verdict::reopened_creation;
    if (facts.write != nullptr && facts.now != nullptr) {
        verdict later = of_status(facts);
        if (later != verdict::report)
            return later;
    }
    return facts.recently_reported ? verdict::recently_reported : verdict::report;
}

bool looks_temporary(std::string_view path)
{
    // The file's own name only: a dot of a directory (.git, conf.d) says
    // nothing of the files below it.
    std::string_view name = last_component(path);
    std::size_t dot = name.rfind('.');
    // Without a dot none of the tests below is tried, so build_tmp is not temporary while
    // build_tmp.c is.
    if (dot == std::string_view::npos)
        return false;
    std::string_view extension = name.substr(dot + 1);
    // In notes.aB3xYz the extension has six bytes and holds capitals, so the name is temporary; in
    // report.JPEG it has only four, so it is not.
    return extension == "tmp" || extension == "temp" ||
           name.find(".tmp") != std::string_view::npos ||
           name.find("_tmp") != std::string_view::npos ||
           (extension.size() > 4 && has_capital(extension));
}

const char* verdict_text(verdict reason)
{
    switch (reason) {
    case verdict::report:
    case verdict::not_a_write:
        return nullptr;  // most audited calls: no debug line
    case verdict::unknown_call:
        return "ignoring a call whose system-call record was lost: ";
    case verdict::special_file:
        return "ignoring a write to a special file";
    case verdict::outside_roots:
        return "ignoring a write outside the watched directories: ";
    case verdict::memory_file_system:
        return "ignoring a write on a memory or pseudo file system";
    case verdict::temporary_name:
        return "ignoring temp file ";
    case verdict::ignored_process:
        return "ignoring a write by an ignored process: ";
    case verdict::ignored_file:
        return "ignoring a write to an ignored file name: ";
    case verdict::reopened_creation:
    case verdict::unchanged:
    case verdict::changed_by_a_later_open:
    case verdict::replaced:
    case verdict::empty:
    case verdict::recently_reported:
        return nullptr;  // judged later, by the file or the memory: no debug line
    }
    return nullptr;
}

const char* verdict_detail(verdict reason, const write_facts& facts)
{
    if (reason == verdict::special_file)
        return file_type_name(facts.file_type);
    if (reason == verdict::memory_file_system)
        return facts.memory_file_system;
    return nullptr;
}

void log_passed_over(verdict reason, std::string_view name, const char* detail)
{
    const char* text = verdict_text(reason);
    if (text == nullptr || !log_debug_enabled())
        return;
    if (detail != nullptr)
        log_debug({text, " (", detail, "): ", log_name(name), "\n"});
    else
        log_debug({text, log_name(name), "\n"});
}
