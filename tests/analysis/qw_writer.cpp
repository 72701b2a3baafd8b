// Writers that the shell and coreutils do not offer, run by the end-to-end
// tests as a process of their own (comm "qw-writer"):
//   qw-writer openat DIR NAME          NAME relative to a descriptor of DIR, created or truncated
//   qw-writer openat-existing DIR NAME the same, an existing file opened for writing only
//   qw-writer openat2 PATH             created through openat2
//   qw-writer openat2-tmpfile DIR      an unnamed file in DIR through openat2, never linked
//   qw-writer open MODE PATH           open(2) with the flags MODE names, then what it says:
//     lock        O_RDWR|O_CREAT, never written        lock-trunc  O_RDWR|O_CREAT|O_TRUNC, never written
//     fsync       O_WRONLY, fsync only                 rdwr        O_RDWR, a write at the start
//     append      O_WRONLY|O_APPEND, a write           trunc       O_WRONLY|O_TRUNC, a write
//     rdwr-ftruncate   O_RDWR, emptied by ftruncate, never written (logrotate's copytruncate)
//     wronly-ftruncate O_WRONLY, the same
//   qw-writer create-reopen PATH [TARGET]  PATH made with O_CREAT|O_EXCL, opened again with
//                                      O_TRUNC and written, then renamed onto TARGET if given
//                                      (how ssh-keygen writes a key under a random name)
// Exits 0 when the calls (and a write, where there is one) succeeded.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int written(int fd)
{
    if (fd < 0) {
        std::perror("qw-writer");
        return 1;
    }
    int status = write(fd, "x\n", 2) == 2 ? 0 : 1;
    close(fd);
    return status;
}

int by_openat2(const char* path, unsigned long long flags)
{
    open_how how{};
    how.flags = flags;
    how.mode = 0644;
    return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

struct open_mode {
    const char* name;
    int flags;
    bool writes;
    bool empties = false;  // ftruncate(fd, 0) instead of fsync
};

const open_mode open_modes[] = {
    {"lock", O_RDWR | O_CREAT, false},         {"lock-trunc", O_RDWR | O_CREAT | O_TRUNC, false},
    {"fsync", O_WRONLY, false},                {"rdwr", O_RDWR, true},
    {"append", O_WRONLY | O_APPEND, true},     {"trunc", O_WRONLY | O_TRUNC, true},
    {"rdwr-ftruncate", O_RDWR, false, true},   {"wronly-ftruncate", O_WRONLY, false, true},
};

int by_open_mode(const char* name, const char* path)
{
    for (const open_mode& mode : open_modes) {
        if (std::strcmp(mode.name, name) != 0)
            continue;
        int fd = open(path, mode.flags | O_CLOEXEC, 0644);
        if (mode.writes)
            return written(fd);
        if (fd < 0) {
            std::perror("qw-writer");
            return 1;
        }
        int status = (mode.empties ? ftruncate(fd, 0) : fsync(fd)) == 0 ? 0 : 1;
        close(fd);
        return status;
    }
    std::fprintf(stderr, "qw-writer: unknown open mode %s\n", name);
    return 2;
}

int created_and_reopened(const char* path, const char* target)
{
    int made = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0)
        return written(made);
    close(made);
    if (written(open(path, O_WRONLY | O_TRUNC | O_CLOEXEC)) != 0)
        return 1;
    if (target != nullptr && std::rename(path, target) != 0) {
        std::perror("qw-writer");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && (std::strcmp(argv[1], "openat") == 0 ||
                      std::strcmp(argv[1], "openat-existing") == 0)) {
        int dir = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || chdir("/") != 0)
            return written(-1);
        int flags = std::strcmp(argv[1], "openat") == 0 ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY;
        return written(openat(dir, argv[3], flags | O_CLOEXEC, 0644));
    }
    if (argc == 3 && std::strcmp(argv[1], "openat2") == 0)
        return written(by_openat2(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC));
    if (argc == 3 && std::strcmp(argv[1], "openat2-tmpfile") == 0)
        return written(by_openat2(argv[2], O_TMPFILE | O_WRONLY | O_CLOEXEC));
    if (argc == 4 && std::strcmp(argv[1], "open") == 0)
        return by_open_mode(argv[2], argv[3]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "create-reopen") == 0)
        return created_and_reopened(argv[2], argc == 4 ? argv[3] : nullptr);
    std::fprintf(stderr, "usage: qw-writer openat|openat-existing DIR NAME | openat2 PATH | "
                         "openat2-tmpfile DIR | open lock|lock-trunc|fsync|rdwr|append|trunc PATH | "
                         "create-reopen PATH [TARGET]\n");
    return 2;
}
