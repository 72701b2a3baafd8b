// The daemon child's side of the runner: a mount namespace of its own (a
// slave of the host's, which receives the host's mounts made in shared
// mounts and sends none back) whose /dev
// is a fresh tmpfs with the usual device nodes bound from the host and the
// runner's syslog socket at /dev/log, and, when the test wants one, its
// journal socket at /run/systemd/journal/socket on a /run of its own (else a
// journal socket of the host is hidden), then the exec. Everything the child
// needs is prepared before fork(), since after it, in a threaded test, only
// system calls are safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillward_test {

// What the child needs, prepared before fork().
struct child_plan {
    std::vector<std::string> argv_text;
    std::vector<std::string> env_text;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string staging;              // becomes the child's /dev
    std::string log_socket;           // bound at <staging>/log
    std::vector<std::string> device_sources;  // /dev/null ...
    std::vector<std::string> device_targets;  // <staging>/null ...
    std::vector<std::string> dir_sources;     // /dev/pts, /dev/shm
    std::vector<std::string> dir_targets;
    std::vector<std::string> link_names;      // <staging>/fd ...
    std::vector<std::string> link_targets;    // /proc/self/fd ...
    std::string log_target;
    // Empty: the host's /run, with a journal socket there hidden. Else this
    // socket at /run/systemd/journal/socket, on a fresh /run built in
    // run_staging.
    std::string journal_socket;
    std::string run_staging;
    bool hide_host_journal = false;  // the host has /run/systemd/journal
};

// Fills the plan: argv and environment as given, /dev built in `staging`
// (an empty directory), `log_socket` bound at its "log"; `journal_socket`,
// when not empty, bound at /run/systemd/journal/socket on a /run built in
// `run_staging` (an empty directory).
child_plan plan_child(std::vector<std::string> argv, std::vector<std::string> env,
                      const std::string& staging, const std::string& log_socket,
                      const std::string& journal_socket = {},
                      const std::string& run_staging = {});

// What the child writes to the status pipe when a step fails; the pipe is
// close-on-exec, so end of file there means the exec happened.
struct child_failure {
    int stage;
    int error;
};

const char* stage_name(int stage);

// In the child: sets up the namespace, the standard streams (stdin from
// /dev/null), PR_SET_PDEATHSIG, and execs; never returns.
[[noreturn]] void run_child(const child_plan& plan, int status_fd, int out_fd, int err_fd,
                            pid_t parent);

}  // namespace quillward_test
