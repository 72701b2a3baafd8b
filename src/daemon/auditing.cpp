/*
 * Claims the kernel's audit receiver slot, saves the settings it found in a small state file,
 * applies the daemon's own, and undoes this at the stop. If another program holds the slot, it
 * joins the multicast copy and leaves the settings alone. The status channel must be opened first;
 * the take-over then fills in `requests`, `kernel`, `locked` and `original`, which the give-back
 * relies on. The state file exists before the settings change and goes after they are restored, so
 * a killed daemon leaves its successor something to restore from.
 */
#include "daemon/auditing.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "audit/record_fields.h"
#include "common/log.h"

namespace {

struct recorded_state {
    pid_t pid = 0;
    audit_tuning tuning;
};

// Signal 0 only tests for existence, and EPERM still means that the process is there. Zero and
// negative pids are excluded because kill() takes them as process groups.
bool alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// "pid=N rate_limit=N backlog_limit=N backlog_wait_time=N", the last only
// on a kernel with a wait time; false for anything else.
bool read_state(const auditing_state& auditing, recorded_state& state)
{
    unique_fd file(open(auditing.state_path, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return false;
    char text[256];
    ssize_t got = read(file.get(), text, sizeof text - 1);
    if (got <= 0)
        return false;
    text[got] = '\0';
    std::string_view all(text, static_cast<std::size_t>(got));
    // The last field can carry the line's end: "60\n" is cut to "60" before it is parsed as a
    // whole number.
    auto number = [&](std::string_view key, auto& value) {
        std::string_view field = plain_field(key, all);
        if (!field.empty() && field.back() == '\n')
            field.remove_suffix(1);
        return parse_number(field, 10, value);
    };
    // Stops at the first field that does not parse, leaving `state` partly filled, so it may be
    // used after a true result alone.
    return number("pid=", state.pid) && number("rate_limit=", state.tuning.rate_limit) &&
           number("backlog_limit=", state.tuning.backlog_limit) &&
           (!has_backlog_wait_time(auditing.kernel) ||
            number("backlog_wait_time=", state.tuning.backlog_wait_time));
}

// Temporary file, fsync, rename: a reader finds the old record or the new,
// whole. 0 or a negative errno value.
int write_state(const auditing_state& auditing, const recorded_state& state)
{
    if (mkdir(auditing.state_directory, 0700) < 0 && errno != EEXIST)
        return -errno;
    char text[256];
    int length = std::snprintf(text, sizeof text, "pid=%d rate_limit=%u backlog_limit=%u",
                               static_cast<int>(state.pid), state.tuning.rate_limit,
                               state.tuning.backlog_limit);
    if (has_backlog_wait_time(auditing.kernel))
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                                " backlog_wait_time=%u", state.tuning.backlog_wait_time);
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "\n");
    char temporary[128];
    // The temporary file lies beside the target, since rename() cannot cross file systems, and the
    // pid in its name keeps two daemons from writing the same one.
    std::snprintf(temporary, sizeof temporary, "%s.%d.tmp", auditing.state_path,
                  static_cast<int>(state.pid));
    unique_fd file(open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid())
        return -errno;
    int error = 0;
    // A short write counts as a failure too, so a cut-off record never replaces the old one.
    if (write(file.get(), text, static_cast<std::size_t>(length)) != length)
        error = errno != 0 ? errno : EIO;
    else if (fsync(file.get()) < 0)
        error = errno;
    file.reset();
    if (error == 0 && rename(temporary, auditing.state_path) < 0)
        error = errno;
    if (error != 0) {
        unlink(temporary);
        return -error;
    }
    return 0;
}

audit_tuning tuning_of(const audit_status& status)
{
    return {status.rate_limit, status.backlog_limit, status.backlog_wait_time};
}

// The settings to put back: those a killed daemon recorded, if it is gone,
// else the kernel's.
audit_tuning original_tuning(const auditing_state& auditing, const audit_status& found)
{
    recorded_state recorded;
    // After a kill the kernel still holds the daemon's settings, not the ones to restore. If the
    // file says backlog_limit=8192 and the kernel reports 1024, 8192 is taken when the recorded
    // pid is dead. A live pid is checked by name as well, because the number may have passed to
    // another program.
    if (read_state(auditing, recorded) && (!alive(recorded.pid) || !is_quillward(recorded.pid)))
        return recorded.tuning;
    return tuning_of(found);
}

// As the receiver: auditing off, no receiver, the settings found; the record
// of them removed once that is done. release_receiver()'s result.
int put_back(auditing_state& auditing)
{
    int result =
        release_receiver(auditing.status, auditing.original, auditing.locked, auditing.kernel);
    if (result >= 0)
        unlink(auditing.state_path);
    return result;
}

step_failure join_multicast(auditing_state& auditing, pid_t receiver)
{
    char line[320];
    if (int joined = audit_channel_open_multicast(auditing.multicast); joined < 0) {
        std::snprintf(line, sizeof line,
                      "another audit daemon (pid %d) is the kernel's audit receiver; reading "
                      "its copy of the records needs CAP_AUDIT_READ",
                      static_cast<int>(receiver));
        log_report(LOG_ERR, line);
        return {"AUDIT_NLGRP_READLOG", -joined};
    }
    // Set once the channel is open, so a failed join leaves the mode at `receiver`.
    auditing.mode = audit_mode::beside;
    auditing.other_receiver = receiver;
    int buffer = audit_channel_set_receive_buffer(auditing.multicast, MULTICAST_RECEIVE_BUFFER);
    std::snprintf(line, sizeof line,
                  "another audit daemon (pid %d) is the kernel's audit receiver: reading the "
                  "kernel's multicast copy of the records, which is best effort (it drops "
                  "records when this daemon falls behind, beyond a receive buffer of %d KiB; "
                  "the events missed are counted by their serials)",
                  static_cast<int>(receiver), buffer > 0 ? buffer / 1024 : 0);
    log_report(LOG_NOTICE, line);
    return {};
}

}  // namespace

bool is_quillward(pid_t pid)
{
    char path[64];
    char target[4096];
    std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
    ssize_t length = readlink(path, target, sizeof target - 1);
    std::string_view name;
    if (length > 0) {
        std::string_view link(target, static_cast<std::size_t>(length));
        // Linux appends this suffix, 10 characters long, when the running binary has been
        // unlinked, as an upgrade does. Without the cut, a daemon still running from the old file
        // would not be recognised.
        if (link.ends_with(" (deleted)"))
            link.remove_suffix(10);
        name = link.substr(link.rfind('/') + 1);
    } else {
        // A process with capabilities the daemon lacks hides its exe from
        // it; its name is still readable.
        std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
        // The kernel cuts comm to 15 characters; "quillward" has 9 and so arrives whole.
        unique_fd comm(open(path, O_RDONLY | O_CLOEXEC));
        ssize_t got = comm.valid() ? read(comm.get(), target, sizeof target - 1) : -1;
        if (got <= 0)
            return false;
        name = std::string_view(target, static_cast<std::size_t>(got));
        if (name.ends_with('\n'))
            name.remove_suffix(1);
    }
    return name == "quillward";
}

int auditing_open(auditing_state& auditing)
{
    return audit_channel_open(auditing.status);
}

step_failure take_over_auditing(auditing_state& auditing, audit_channel& requests, pid_t pid)
{
    auditing.requests = &requests;
    audit_status found{};
    int got = get_audit_status(auditing.status, found);
    if (got < 0)
        return {"AUDIT_GET", -got};
    auditing.kernel = audit_support_of(found, static_cast<std::size_t>(got));
    auditing.locked = found.enabled == 2;  // AUDIT_LOCKED, a kernel-internal name

    if (int claimed = claim_receiver(requests, pid); claimed < 0) {
        // `found` was read before the claim. With pid 0 in it, the slot was taken in between by a
        // process not known here, so the refusal is returned instead of joining beside it.
        if (claimed != -EEXIST || found.pid == 0 || is_quillward(static_cast<pid_t>(found.pid)))
            return {"AUDIT_SET", -claimed};
        return join_multicast(auditing, static_cast<pid_t>(found.pid));
    }

    // Settled before the locked case returns, because put_back() passes `original` on there too.
    auditing.original = original_tuning(auditing, found);
    if (auditing.locked) {
        log_report(LOG_NOTICE, "the kernel's audit settings are locked (enabled 2): they are "
                               "left as they are");
        return {};
    }
    // Written before the kernel's settings change, so a kill right after the change can still be
    // undone. A failed write costs that recovery but does not stop the start.
    if (int written = write_state(auditing, {pid, auditing.original}); written < 0)
        log_warning(auditing.state_path, -written);
    // With a tick of 4 ms the wait comes to 2 ticks: one covers the 4 ms asked for, one is added
    // for starting between two ticks, and the bound allows 3.
    audit_tuning running = running_tuning(kernel_tick_nanoseconds());
    if (int applied = apply_audit_tuning(auditing.status, true, running, auditing.kernel);
        applied < 0) {
        // The fields before the refused one may be in force, and the
        // receiver is taken: both put back before the end. Should that be
        // refused too, the record stays for the next start.
        put_back(auditing);
        return {"AUDIT_SET", -applied};
    }
    return {};
}

audit_channel& record_channel(auditing_state& auditing)
{
    // As the receiver this follows `requests`, which is null until take_over_auditing() has run.
    return auditing.mode == audit_mode::beside ? auditing.multicast : *auditing.requests;
}

step_failure give_back_auditing(auditing_state& auditing)
{
    if (auditing.mode == audit_mode::beside)
        return {};
    if (int result = put_back(auditing); result < 0)
        return {"AUDIT_SET", -result};
    // Stays false beside another receiver and after a refusal, so it tells a real give-back from a
    // mere success result.
    auditing.given_back = true;
    return {};
}
