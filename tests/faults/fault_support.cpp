/*
 * Helps tests put load on a daemon and judge the outcome. Writers are forked children that put
 * their figures into a shared mapping while the parent polls for their exit. The daemon's standard
 * error is split into lines, from which known warnings and well-formed complaints are set aside to
 * leave the strays; the losses stated in its warnings are summed, to be held against the kernel's
 * own count. Process figures and limits are read from /proc. The open-file limit is changed for
 * the lifetime of an object, so a process started meanwhile inherits it.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "kernel_audit.h"

namespace quillward_fault {

namespace {

bool ends_with(std::string_view text, std::string_view end)
{
    // The size check must come first: with a shorter text the subtraction would wrap and substr
    // would throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool starts_with(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\nb" gives "a" and "b"; "a\n" gives only "a", with no empty line at the end.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));  // no newline yet: a line being written
    return lines;
}

}  // namespace

bool parse_loss_warning(std::string_view line, long& count, long& span)
{
    constexpr std::string_view head = "quillward: kernel dropped ";
    constexpr std::string_view tail = " s: writes in that time may not be reported";
    if (!starts_with(line, head) || !ends_with(line, tail))
        return false;
    std::string middle(line.substr(head.size(), line.size() - head.size() - tail.size()));
    char rest[2];
    // The extra %1s catches anything after the second number: "12 audit records in the last 5"
    // converts two values and passes, while "5x" at the end makes three and is refused. `count`
    // and `span` may be written even when the result is false.
    return std::sscanf(middle.c_str(), "%ld audit records in the last %ld%1s", &count, &span,
                       rest) == 2;
}

long lost_in_warnings(const std::string& err)
{
    long total = 0;
    for (const std::string& line : split_lines(err)) {
        long count = 0, span = 0;
        if (parse_loss_warning(line, count, span))
            total += count;
    }
    return total;
}

namespace {

// Warnings the daemon may write on standard error in any mode.
bool known_warning(std::string_view line)
{
    long count = 0, span = 0;
    return line == "quillward: audit_get_reply: No buffer space available" ||
           parse_loss_warning(line, count, span) ||
           starts_with(line, "quillward: the kernel's multicast copy missed ") ||
           (starts_with(line, "quillward: watch rule for '") &&
            (ends_with(line, "' installed again") ||
             ends_with(line, "it will be installed again when the directory exists")));
}

}  // namespace

std::vector<std::string> stray_stderr_lines(const std::string& err)
{
    std::vector<std::string> stray;
    for (const std::string& line : split_lines(err)) {
        if (line.empty() || known_warning(line))
            continue;
        // 11 is the length of "quillward: "; the complaint is checked without it.
        if (starts_with(line, "quillward: ") && quillward_test::well_formed_complaint(std::string_view(line).substr(11)))
            continue;
        stray.push_back(line);
    }
    // This entry comes on top of the unfinished line's own, and is added even when that line
    // passed the checks above.
    if (!err.empty() && err.back() != '\n')
        stray.push_back("(standard error does not end with a newline)");
    return stray;
}

writer_group::writer_group()
{
    // The mapping is shared so that the parent sees what the children store, and it has to be made
    // before they are forked.
    void* block = mmap(nullptr, sizeof(shared_block), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED)
        shared_ = new (block) shared_block{};
}

writer_group::~writer_group()
{
    // Only unreaped writers are signalled: once reaped, a pid may belong to another process.
    for (std::size_t i = 0; i < pids_.size(); ++i)
        if (!reaped_[i])
            kill(pids_[i], SIGKILL);
    // A writer asleep in the kernel's backlog wait dies only when that ends;
    // it is not waited for longer than this.
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (running() > 0 && std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < pids_.size(); ++i) {
            int status;
            if (!reaped_[i] && waitpid(pids_[i], &status, WNOHANG) == pids_[i])
                reaped_[i] = true;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (shared_ != nullptr)
        munmap(shared_, sizeof(shared_block));
}

bool writer_group::start(int count, const body& run)
{
    // Writers of earlier calls count too: indexes run on from them and must stay below 64. With 60
    // present, 4 more fit and 5 are refused.
    if (shared_ == nullptr || count + pids_.size() > 64)
        return false;
    // Text still in the stdio buffers would be copied into each child and could appear twice.
    std::fflush(nullptr);
    pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
        int index = static_cast<int>(pids_.size());
        pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died between fork and prctl, in which case the signal would not
            // come; a changed parent pid shows that.
            if (getppid() != parent)
                _exit(127);
            writer_figures& figures = shared_->figures[index];
            double start = now_seconds();
            int code = run(index, figures, shared_->stop);
            figures.seconds = now_seconds() - start;
            figures.done = 1;
            _exit(code);
        }
        // Recorded at once, so that when a later fork fails the destructor still finds the writers
        // already running.
        pids_.push_back(pid);
        reaped_.push_back(false);
    }
    return true;
}

void writer_group::stop()
{
    if (shared_ != nullptr)
        shared_->stop = 1;
}

// Polls with WNOHANG, because a blocking waitpid could not keep the deadline. A timeout returns
// false and leaves the writers running, so the call can be repeated; a writer that failed keeps
// later results false as well.
bool writer_group::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + quillward_test::scaled_timeout(timeout);
    while (running() > 0) {
        for (std::size_t i = 0; i < pids_.size(); ++i) {
            int status;
            if (reaped_[i] || waitpid(pids_[i], &status, WNOHANG) != pids_[i])
                continue;
            reaped_[i] = true;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                all_ok_ = false;
        }
        if (running() == 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return all_ok_;
}

int writer_group::running() const
{
    int n = 0;
    for (bool r : reaped_)
        n += r ? 0 : 1;
    return n;
}

const writer_figures& writer_group::figures(int index) const
{
    return shared_->figures[index];
}

// With `operations` 0 the loop runs until `stop` is set. `paths` must not be empty, since its size
// is the divisor.
int open_cycle(const std::vector<std::string>& paths, int flags, long operations,
               writer_figures& figures, const volatile int& stop)
{
    double last = now_seconds();
    for (long i = 0; operations == 0 || i < operations; ++i) {
        if (stop != 0)
            break;
        int fd = open(paths[static_cast<std::size_t>(i) % paths.size()].c_str(), flags, 0644);
        if (fd < 0)
            ++figures.failed_operations;
        else
            close(fd);
        double t = now_seconds();
        // A stall is measured from the end of one round to the end of the next, so it covers the
        // open and the close together.
        if (t - last > figures.longest_stall)
            figures.longest_stall = t - last;
        last = t;
        // Stored in each round, so the figure is current even if the writer is killed; failed
        // opens are counted too.
        figures.operations = i + 1;
    }
    return figures.failed_operations == 0 ? 0 : 1;
}

bool write_file_as(const std::string& comm, const std::string& path)
{
    quillward_test::exit_result end = quillward_test::run_in_child([&] {
        // The name is set in a child, so the test process keeps its own. The kernel cuts names to
        // 15 bytes.
        prctl(PR_SET_NAME, comm.c_str());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return 1;
        bool ok = write(fd, "x\n", 2) == 2;
        close(fd);
        return ok ? 0 : 1;
    });
    return end.exited && end.code == 0;
}

std::string process_figures::describe() const
{
    std::ostringstream out;
    out << "heap Private " << heap_private_kb << " kB, Private_Dirty " << private_dirty_kb
        << " kB, VmRSS " << rss_kb << " kB, descriptors " << descriptors;
    return out.str();
}

namespace {

// The key includes its colon; strtol skips the blanks after it and stops at the unit. -1 marks a
// line of another field.
long field_kb(const std::string& line, const char* key)
{
    std::size_t n = std::strlen(key);
    if (line.compare(0, n, key) != 0)
        return -1;
    return std::strtol(line.c_str() + n, nullptr, 10);
}

}  // namespace

process_figures read_process_figures(pid_t pid)
{
    process_figures figures;
    std::string base = "/proc/" + std::to_string(pid);
    std::ifstream smaps(base + "/smaps");
    bool in_heap = false;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping line starts with its address range; its fields follow it.
        std::size_t dash = line.find('-');
        // Everything before the first dash must be hexadecimal: "7f00-7fff rw-p" is a mapping
        // line, while "Private_Dirty:" has no dash and is not.
        bool mapping = dash != std::string::npos && dash > 0 &&
                       line.find_first_not_of("0123456789abcdef") == dash;
        if (mapping) {
            in_heap = line.size() >= 6 && line.compare(line.size() - 6, 6, "[heap]") == 0;
            // Only a negative figure is zeroed, so a second [heap] mapping adds to the sum instead
            // of restarting it.
            if (in_heap && figures.heap_private_kb < 0)
                figures.heap_private_kb = 0;
            continue;
        }
        if (!in_heap)
            continue;
        for (const char* key : {"Private_Clean:", "Private_Dirty:"}) {
            long kb = field_kb(line, key);
            if (kb >= 0)
                figures.heap_private_kb += kb;
        }
    }
    figures.private_dirty_kb = quillward_test::proc_kb_field(pid, "smaps_rollup", "Private_Dirty:");
    figures.rss_kb = quillward_test::proc_kb_field(pid, "status", "VmRSS:");
    figures.descriptors = count_descriptors(pid);
    return figures;
}

bool read_open_file_limit(pid_t pid, long& soft, long& hard)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.compare(0, 14, "Max open files") != 0)
            continue;
        std::istringstream fields(line.substr(14));
        // A limit shown as "unlimited" is not a number, so the result is then false.
        return static_cast<bool>(fields >> soft >> hard);
    }
    return false;
}

open_file_limit_scope::open_file_limit_scope(unsigned long soft, unsigned long hard)
{
    rlimit old{};
    if (getrlimit(RLIMIT_NOFILE, &old) < 0)
        return;
    old_soft_ = old.rlim_cur;
    old_hard_ = old.rlim_max;
    rlimit wanted{soft, hard};
    ok_ = setrlimit(RLIMIT_NOFILE, &wanted) == 0;
}

open_file_limit_scope::~open_file_limit_scope()
{
    if (!ok_)
        return;
    // If the scope lowered the hard limit, raising it again takes CAP_SYS_RESOURCE.
    rlimit old{old_soft_, old_hard_};
    setrlimit(RLIMIT_NOFILE, &old);
}

// The kernel keeps a running total, so a test takes one reading before its load and one after and
// uses the difference. -1 means that the query failed.
long kernel_lost_count()
{
    audit_status status{};
    if (quillward_test::query_audit_status(status) < 0)
        return -1;
    return static_cast<long>(status.lost);
}

}  // namespace quillward_fault
