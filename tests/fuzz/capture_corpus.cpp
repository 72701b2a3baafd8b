// Captures the seed corpus of the fuzz targets from this machine's kernel:
// installs the daemon's own watch rule on a scratch directory, becomes the
// audit receiver, runs writers of many kinds there (shell redirections, cp,
// truncate, relative and absolute names, O_TMPFILE, a failed exclusive
// create, hostile file and process names, a deep working directory, the
// longest working directory the kernel writes and a longer one, each with
// the longest relative name), and
// writes what the kernel sent:
//   record_path/EVENT   options byte 0x01 (debug), then the event's datagrams
//                       exactly as received, separated as fuzz_input.h says
//   record_path/all     every datagram in a row, options 0x01 (one message
//                       per receive); all-delayed the same with 0x25 (debug,
//                       delay, checks judged), all-batched* with larger
//                       receives (0x41: 2, 0x81: AUDIT_BATCH_MAX, 0xc1: 3)
//   field_value/...     one record text after the selector of the key the
//                       daemon reads in it
// Run as root: capture_corpus OUTPUT_DIR. Holds the machine-wide audit lock
// throughout and leaves auditing disabled and the rule removed.
#include <fcntl.h>
#include <linux/audit.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audit/audit_requests.h"
#include "audit/netlink_channel.h"
#include "audit_lock.h"
#include "fuzz_input.h"

namespace {

// No dot in it: the daemon would take everything below a dotted, mixed-case
// directory name for a temporary file.
const char* const SCRATCH = "/tmp/quillward-fuzz-corpus";

struct writer {
    const char* name;
    std::function<void()> run;  // in a child, working directory SCRATCH
};

void shell(const char* command)
{
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
}

void write_file(int dir, const char* name, int flags)
{
    int fd = openat(dir, name, flags, 0644);
    if (fd >= 0) {
        if (write(fd, "data\n", 5) != 5)
            _exit(1);
        close(fd);
    }
}

// Below a working directory of `length` bytes (made component by component,
// each of at most NAME_MAX bytes), creates and then opens again for writing
// a file by a relative name of PATH_MAX - 1 bytes whose last two bytes are
// 0x21 0x1f; then removes what it made, which no whole path reaches.
void deep_write(std::size_t length)
{
    std::vector<std::string> cwd_parts;
    std::size_t below = length - std::strlen(SCRATCH);  // "/part" each
    std::size_t count = (below + NAME_MAX) / (NAME_MAX + 1);
    for (std::size_t i = 0; i < count; ++i)
        cwd_parts.push_back(std::string(below / count + (i < below % count ? 1 : 0) - 1, 'd'));
    for (const std::string& part : cwd_parts)
        if ((mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) || chdir(part.c_str()) != 0)
            _exit(1);
    std::string last = std::string(NAME_MAX - 2, 'f') + "\x21\x1f";
    std::vector<std::string> name_parts(15, std::string(NAME_MAX, 'n'));
    std::string name;
    for (const std::string& part : name_parts) {
        name += part;
        if (mkdir(name.c_str(), 0755) != 0 && errno != EEXIST)
            _exit(1);
        name += "/";
    }
    name += last;  // 15 * 256 + 255 = PATH_MAX - 1 bytes
    write_file(AT_FDCWD, name.c_str(), O_WRONLY | O_CREAT | O_EXCL);
    write_file(AT_FDCWD, name.c_str(), O_WRONLY);
    unlink(name.c_str());
    for (std::size_t i = name_parts.size(); i > 0; --i) {
        name.resize(name.rfind('/'));
        rmdir(name.c_str());
    }
    for (std::size_t i = 0; i < cwd_parts.size(); ++i) {
        if (chdir("..") != 0)
            _exit(1);
        rmdir(cwd_parts[cwd_parts.size() - 1 - i].c_str());
    }
}

const std::vector<writer>& writers()
{
    static const std::vector<writer> list = {
        {"redirect-create", [] { shell("echo hello > created.txt"); }},
        {"redirect-append", [] { shell("echo more >> created.txt"); }},
        {"truncate", [] { execl("/usr/bin/truncate", "truncate", "-s", "2", "created.txt",
                                static_cast<char*>(nullptr)); }},
        {"relative-subdir", [] { shell("mkdir -p sub && echo x > sub/x"); }},
        {"cp-a", [] { shell("cp -a sub copied"); }},
        {"absolute", [] { write_file(AT_FDCWD, "/tmp/quillward-fuzz-corpus/abs.conf",
                                     O_WRONLY | O_CREAT | O_TRUNC); }},
        {"exclusive-fails", [] { write_file(AT_FDCWD, "created.txt",
                                            O_WRONLY | O_CREAT | O_EXCL); }},
        {"tmpfile", [] {
             int fd = open(".", O_TMPFILE | O_WRONLY, 0600);
             if (fd < 0)
                 _exit(1);
             if (write(fd, "x", 1) != 1)
                 _exit(1);
             char proc[64];
             std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
             linkat(AT_FDCWD, proc, AT_FDCWD, "linked.txt", AT_SYMLINK_FOLLOW);
         }},
        {"hostile-name", [] { write_file(AT_FDCWD, "evil\nname\x01\"q\\ \xff\xfe.txt",
                                         O_WRONLY | O_CREAT); }},
        {"hostile-comm", [] {
             prctl(PR_SET_NAME, "bad\ncomm\x7f\"", 0, 0, 0);
             write_file(AT_FDCWD, "comm.txt", O_WRONLY | O_CREAT);
         }},
        {"utf8-name", [] { write_file(AT_FDCWD, "r\xc3\xa9sum\xc3\xa9.txt", O_WRONLY | O_CREAT); }},
        {"temporary-names", [] { shell("echo a > a.tmp; echo b > settings.json.Ab12Cd; "
                                       "echo c > a.TMP"); }},
        {"rename-into-place", [] { shell("echo x > f.tmp && mv f.tmp f"); }},
        {"openat-dirfd", [] {
             int dir = open("sub", O_RDONLY | O_DIRECTORY);
             if (chdir("/") != 0)
                 _exit(1);
             write_file(dir, "y", O_WRONLY | O_CREAT);
         }},
        {"creat-syscall", [] {
#ifdef SYS_creat
             int fd = static_cast<int>(syscall(SYS_creat, "made-by-creat", 0644));
             if (fd >= 0)
                 close(fd);
#endif
         }},
        {"truncate-syscall", [] {
             if (truncate("created.txt", 0) != 0)
                 _exit(1);
         }},
        {"read-only", [] { shell("cat created.txt > /dev/null"); }},
        {"deep-cwd", [] {
             std::string part(200, 'd');
             for (int i = 0; i < 19; ++i) {
                 if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                     _exit(1);
                 if (chdir(part.c_str()) != 0)
                     _exit(1);
             }
             write_file(AT_FDCWD, "deep.txt", O_WRONLY | O_CREAT);
         }},
        {"long-name", [] { write_file(AT_FDCWD, std::string(255, 'n').c_str(),
                                      O_WRONLY | O_CREAT); }},
        // The longest working directory the kernel's record holds (its buffer
        // has PATH_MAX + 11 bytes), and one byte more ("<too_long>").
        {"longest-cwd", [] { deep_write(PATH_MAX + 10); }},
        {"too-long-cwd", [] { deep_write(PATH_MAX + 11); }},
    };
    return list;
}

// Datagrams the kernel sent, until it stays silent for `quiet_ms`.
std::vector<std::string> receive_all(int fd, int quiet_ms)
{
    std::vector<std::string> datagrams;
    std::vector<char> buffer(AUDIT_MESSAGE_BUFFER);
    while (true) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, quiet_ms) <= 0)
            return datagrams;
        ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0)
            datagrams.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The event serial: "audit(TIME:SERIAL): " opens every record text.
std::string serial_of(const std::string& datagram)
{
    std::string text = datagram.substr(NLMSG_HDRLEN);
    std::size_t colon = text.find(':');
    std::size_t close = text.find(')');
    if (text.rfind("audit(", 0) != 0 || colon == std::string::npos || close == std::string::npos ||
        close < colon)
        return "";
    return text.substr(colon + 1, close - colon - 1);
}

int type_of(const std::string& datagram)
{
    return reinterpret_cast<const nlmsghdr*>(datagram.data())->nlmsg_type;
}

void write_out(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::fprintf(stderr, "capture_corpus: cannot write %s\n", path.c_str());
}

std::string joined(char options, const std::vector<std::string>& datagrams)
{
    std::string input(1, options);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        if (i != 0)
            input += DATAGRAM_SEPARATOR;
        input += datagrams[i];
    }
    return input;
}

// Selector bytes of fuzz_field_value's known keys.
std::vector<std::pair<char, const char*>> keys_for(int type)
{
    switch (type) {
    case AUDIT_SYSCALL:
        return {{0, "comm"}, {4, "success"}, {5, "syscall"}, {7, "a2"}};
    case AUDIT_PATH:
        return {{1, "name"}, {3, "nametype"}};
    case AUDIT_CWD:
        return {{2, "cwd"}};
    default:
        return {};
    }
}

void write_corpus(const std::filesystem::path& out,
                  const std::vector<std::pair<std::string, std::vector<std::string>>>& captured)
{
    std::filesystem::create_directories(out / "record_path");
    std::filesystem::create_directories(out / "field_value");
    std::vector<std::string> everything;
    std::set<std::string> texts_written;
    for (const auto& [name, datagrams] : captured) {
        std::map<std::string, std::vector<std::string>> events;
        std::vector<std::string> order;
        for (const std::string& datagram : datagrams) {
            if (datagram.size() < NLMSG_HDRLEN)
                continue;
            everything.push_back(datagram);
            std::string serial = serial_of(datagram);
            if (events.find(serial) == events.end())
                order.push_back(serial);
            events[serial].push_back(datagram);

            auto len = reinterpret_cast<const nlmsghdr*>(datagram.data())->nlmsg_len;
            std::string text = datagram.substr(NLMSG_HDRLEN, len);
            std::size_t zero = text.find('\0');
            if (zero != std::string::npos)
                text.resize(zero);
            for (const auto& [selector, key] : keys_for(type_of(datagram))) {
                std::string input = std::string(1, selector) + text;
                // Timestamps make every record unique; one per writer and key.
                std::string file = name + "-" + std::to_string(type_of(datagram)) + "-" + key;
                if (texts_written.insert(file).second)
                    write_out(out / "field_value" / file, input);
            }
        }
        int index = 0;
        for (const std::string& serial : order) {
            const auto& event = events[serial];
            bool has_path = false;
            for (const std::string& datagram : event)
                has_path = has_path || type_of(datagram) == AUDIT_PATH;
            if (!has_path)
                continue;
            write_out(out / "record_path" / (name + "-" + std::to_string(index++)),
                      joined(0x01, event));
        }
    }
    write_out(out / "record_path" / "all", joined(0x01, everything));
    write_out(out / "record_path" / "all-delayed", joined(0x25, everything));
    write_out(out / "record_path" / "all-batched-by-2", joined(0x41, everything));
    write_out(out / "record_path" / "all-batched", joined(char(0x81), everything));
    write_out(out / "record_path" / "all-batched-by-3", joined(char(0xc1), everything));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_corpus OUTPUT_DIR\n");
        return 2;
    }
    std::filesystem::path out = std::filesystem::absolute(argv[1]);

    quillward_test::audit_lock lock;  // held until main returns
    if (!lock.held()) {
        std::fprintf(stderr, "capture_corpus: audit lock: %s\n", lock.problem().c_str());
        return 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(SCRATCH, ignored);
    if (mkdir(SCRATCH, 0755) != 0) {
        std::perror("capture_corpus: mkdir");
        return 1;
    }

    audit_channel channel;
    // The daemon's own rules for the directory: one per ABI the kernel runs.
    watch_rule rules[WATCH_RULES_MAX];
    const int rule_count = kernel_watch_rules(rules);
    int opened = audit_channel_open(channel);
    if (opened < 0) {
        std::fprintf(stderr, "capture_corpus: audit socket: %s\n", std::strerror(-opened));
        return 1;
    }
    delete_watch_rules(channel, SCRATCH, rules, rule_count);  // a leftover of an interrupted run
    int taken = add_watch_rules(channel, SCRATCH, rules, rule_count);
    if (taken >= 0)
        taken = enable_auditing(channel, getpid());
    if (taken < 0) {
        std::fprintf(stderr, "capture_corpus: taking over auditing: %s\n", std::strerror(-taken));
        disable_auditing(channel);
        delete_watch_rules(channel, SCRATCH, rules, rule_count);
        return 1;
    }
    receive_all(channel.fd.get(), 300);  // the kernel's own notices of the change

    std::vector<std::pair<std::string, std::vector<std::string>>> captured;
    for (const writer& w : writers()) {
        pid_t child = fork();
        if (child == 0) {
            if (chdir(SCRATCH) != 0)
                _exit(1);
            w.run();
            _exit(0);
        }
        int status;
        waitpid(child, &status, 0);
        captured.emplace_back(w.name, receive_all(channel.fd.get(), 300));
        std::printf("%-20s %zu datagrams\n", w.name, captured.back().second.size());
    }

    disable_auditing(channel);
    int deleted = delete_watch_rules(channel, SCRATCH, rules, rule_count);
    channel.fd.reset();
    std::filesystem::remove_all(SCRATCH, ignored);
    if (deleted < 0) {
        std::fprintf(stderr, "capture_corpus: deleting the rule: %s\n", std::strerror(-deleted));
        return 1;
    }
    write_corpus(out, captured);
    return 0;
}
