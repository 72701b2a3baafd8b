#include "daemon/watch_rules.h"

#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "analysis/field_value.h"
#include "audit/audit_requests.h"
#include "common/owned_string.h"
#include "common/unique_fd.h"
#include "daemon/daemon_state.h"
#include "daemon/log.h"

namespace {

struct watched_directory {
    owned_string path;         // resolved
    bool rule_removed = false; // the kernel dropped its rule
};

watched_directory* directories = nullptr;
int directory_count = 0;
unique_fd retry_timer;
char rule_retry_anchor;

// Arms (interval 1 s) or stops the check; the timer is made on first use.
void set_retry_timer(bool running)
{
    if (!retry_timer.valid()) {
        if (!running)
            return;
        retry_timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        epoll_event registration{};
        registration.events = EPOLLIN;
        registration.data.ptr = rule_retry_tag;
        if (!retry_timer.valid() ||
            epoll_ctl(epoll_descriptor, EPOLL_CTL_ADD, retry_timer.get(), &registration) < 0) {
            warn_errno("watch rule check");
            retry_timer.reset();
            return;
        }
    }
    itimerspec period{};
    if (running)
        period.it_value.tv_sec = period.it_interval.tv_sec = 1;
    timerfd_settime(retry_timer.get(), 0, &period, nullptr);
}

}  // namespace

void* const rule_retry_tag = &rule_retry_anchor;

void install_watch_rules(int audit_fd, int first_operand, int argc, char** argv)
{
    directory_count = argc - first_operand;
    directories = new (std::nothrow) watched_directory[static_cast<std::size_t>(directory_count)];
    if (directories == nullptr) {
        errno = ENOMEM;
        fatal("watched directories");
    }
    for (int i = 0; i < directory_count; ++i) {
        owned_string resolved(realpath(argv[first_operand + i], nullptr));
        if (!resolved)
            fatal("realpath");
        log_debug(line_with_name("watching ", resolved.get(), "\n"));
        if (add_watch_rule(audit_fd, resolved.get()) < 0 && errno != EEXIST)
            fatal("AUDIT_ADD_RULE");
        directories[i].path = std::move(resolved);
    }
}

void note_config_change(std::string_view text)
{
    // The kernel's own removal names the directory; a removal by an
    // administrator's tool does not, and is left alone.
    if (plain_field("op=", text) != "remove_rule")
        return;
    owned_string dir = field_value("dir=", text);
    if (!dir)
        return;
    for (int i = 0; i < directory_count; ++i) {
        watched_directory& watched = directories[i];
        if (watched.rule_removed || std::strcmp(watched.path.get(), dir.get()) != 0)
            continue;
        watched.rule_removed = true;
        log_report(LOG_WARNING,
                   line_with_name("watch rule for '", watched.path.get(),
                                  "' removed by the kernel (directory deleted); it will be "
                                  "installed again when the directory exists"));
        set_retry_timer(true);
    }
}

void retry_removed_rules()
{
    std::uint64_t expirations;
    if (read(retry_timer.get(), &expirations, sizeof expirations) < 0 && errno == EAGAIN)
        return;
    bool still_missing = false;
    for (int i = 0; i < directory_count; ++i) {
        watched_directory& watched = directories[i];
        if (!watched.rule_removed)
            continue;
        struct stat status;
        if (stat(watched.path.get(), &status) == 0 && S_ISDIR(status.st_mode) &&
            (add_watch_rule(audit_descriptor, watched.path.get()) >= 0 || errno == EEXIST)) {
            watched.rule_removed = false;
            log_report(LOG_NOTICE,
                       line_with_name("watch rule for '", watched.path.get(), "' installed again"));
        } else {
            still_missing = true;
        }
    }
    if (!still_missing)
        set_retry_timer(false);
}

void release_watched_directories()
{
    delete[] directories;
    directories = nullptr;
    directory_count = 0;
    retry_timer.reset();
}
