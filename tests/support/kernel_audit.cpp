/*
 * Reads and resets the kernel's audit state around a test, through the daemon's own request code
 * for changes and auditctl for listings. A kernel_session takes the audit lock, runs start_clean()
 * and, on destruction, undoes status, recorded tuning and registered rules before checking the
 * outcome. Functions returning int give a negative errno on failure, and -ENOENT from a deletion
 * counts as already clean.
 */
#include "kernel_audit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audit/audit_requests.h"

namespace quillward_test {

int restore_recorded_tuning()
{
    FILE* file = std::fopen(DAEMON_STATE_PATH, "r");
    if (file == nullptr)
        return 0;
    int pid = 0;
    audit_status tuning{};
    // The wait time is recorded only on a kernel that has one.
    int read = std::fscanf(file, "pid=%d rate_limit=%u backlog_limit=%u backlog_wait_time=%u", &pid,
                           &tuning.rate_limit, &tuning.backlog_limit, &tuning.backlog_wait_time);
    std::fclose(file);
    // The pid > 0 test matters because kill(0, 0) would signal-check the caller's own process
    // group and succeed, making the record look live.
    if (read < 3 || (pid > 0 && kill(pid, 0) == 0))
        return 0;  // garbled, or its daemon still runs
    // The mask names the fields to apply. A record with three values gives read == 3, so the wait
    // time, still zero from initialization, is left out instead of being set.
    tuning.mask = AUDIT_STATUS_RATE_LIMIT | AUDIT_STATUS_BACKLOG_LIMIT |
                  (read == 4 ? AUDIT_STATUS_BACKLOG_WAIT_TIME : 0u);
    if (int r = set_audit_status(tuning); r < 0)
        return r;
    // Removed only after the kernel accepted the values, so a failed restore can be tried again
    // from the same record.
    unlink(DAEMON_STATE_PATH);
    return 1;
}

std::vector<std::string> list_audit_rules()
{
    std::vector<std::string> rules;
    FILE* pipe = popen("auditctl -l 2>&1", "r");
    if (pipe == nullptr)
        return rules;
    char line[16384];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty() || text == "No rules")
            continue;
        rules.push_back(text);
    }
    pclose(pipe);
    return rules;
}

std::vector<std::string> rules_for_directory(const std::string& directory)
{
    std::vector<std::string> matching;
    const std::string field = "-F dir=" + directory;
    for (const std::string& rule : list_audit_rules()) {
        std::size_t at = rule.find(field);
        if (at == std::string::npos)
            continue;
        std::size_t end = at + field.size();
        // The match must end at a space or the line's end, otherwise asking for /tmp/a would also
        // return the rule for /tmp/ab.
        if (end == rule.size() || rule[end] == ' ')
            matching.push_back(rule);
    }
    return matching;
}

int delete_daemon_rule(const std::string& directory)
{
    audit_channel channel;
    if (int r = audit_channel_open(channel); r < 0)
        return r;
    watch_rule rules[WATCH_RULES_MAX];
    int count = kernel_watch_rules(rules);
    // Both forms are deleted before either result is examined, so an error with one doesn't leave
    // the other installed.
    int keyed = delete_watch_rules(channel, directory, rules, count);
    // Also the rules of a release before the key, which a test may install.
    int unkeyed = delete_unkeyed_watch_rules(channel, directory, rules, count);
    // -ENOENT from one of them says only that its form was not there.
    if (keyed < 0 && keyed != -ENOENT)
        return keyed;
    if (unkeyed < 0 && unkeyed != -ENOENT)
        return unkeyed;
    return keyed == 0 || unkeyed == 0 ? 0 : -ENOENT;
}

int install_unkeyed_rules(const std::string& directory)
{
    audit_channel channel;
    if (int r = audit_channel_open(channel); r < 0)
        return r;
    watch_rule rules[WATCH_RULES_MAX];
    int count = kernel_watch_rules(rules);
    for (int i = 0; i < count; ++i)
        rules[i].keyed = false;
    return add_watch_rules(channel, directory, rules, count);
}

std::size_t rules_per_directory()
{
    watch_rule rules[WATCH_RULES_MAX];
    return static_cast<std::size_t>(kernel_watch_rules(rules));
}

std::string start_clean()
{
    if (int r = restore_recorded_tuning(); r < 0)
        return std::string("restoring a killed daemon's backlog settings: ") + std::strerror(-r);
    audit_status status{};
    if (int r = query_audit_status(status); r < 0)
        return std::string("AUDIT_GET: ") + std::strerror(-r);
    if (status.enabled != 0 || status.pid != 0) {
        if (int r = reset_audit_status(); r < 0)
            return "AUDIT_SET off (enabled " + std::to_string(status.enabled) + ", pid " +
                   std::to_string(status.pid) + "): " + std::strerror(-r);
    }
    std::string problems;
    for (const std::string& rule : list_audit_rules()) {
        std::size_t at = rule.find(std::string("-F dir=") + SCRATCH_PREFIX);
        if (at == std::string::npos)
            continue;
        // 7 is the length of "-F dir=". With that at 0 and the path /tmp/quillward-test-ab, start
        // is 7, end is 29 and substr takes 22 characters; with no space after it, npos takes the
        // rest.
        std::size_t start = at + 7;
        std::size_t end = rule.find(' ', start);
        std::string dir = rule.substr(start, end == std::string::npos ? end : end - start);
        // The listing was taken beforehand and one call removes a directory's rules for every ABI,
        // so its later lines come back here as -ENOENT.
        if (int r = delete_daemon_rule(dir); r < 0 && r != -ENOENT)
            problems += "leftover rule for " + dir + ": " + std::strerror(-r) + "; ";
    }
    return problems;
}

bool running_in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

kernel_session::kernel_session()
{
    if (!lock_.held()) {
        problem_ = lock_.problem();
        return;
    }
    problem_ = start_clean();
}

kernel_session::~kernel_session()
{
    // Without the lock this session changed nothing, and the state may belong to another holder.
    if (!lock_.held())
        return;
    // ADD_FAILURE doesn't return, so a failed step is reported and the remaining cleanup still
    // runs.
    if (int r = reset_audit_status(); r < 0)
        ADD_FAILURE() << "restoring auditing off: " << std::strerror(-r);
    if (int r = restore_recorded_tuning(); r < 0)
        ADD_FAILURE() << "restoring a killed daemon's backlog settings: " << std::strerror(-r);
    for (const std::string& dir : rules_) {
        int r = delete_daemon_rule(dir);
        if (r < 0 && r != -ENOENT)
            ADD_FAILURE() << "deleting the rule for " << dir << ": " << std::strerror(-r);
    }
    audit_status status{};
    if (query_audit_status(status) == 0 && (status.enabled != 0 || status.pid != 0))
        ADD_FAILURE() << "kernel left with enabled " << status.enabled << " pid " << status.pid;
    for (const std::string& dir : rules_)
        if (!rules_for_directory(dir).empty())
            ADD_FAILURE() << "rule for " << dir << " still installed";
}

void kernel_session::delete_rule_at_end(const std::string& directory)
{
    // Only records the path; registering it before the rule exists, or twice, is harmless because
    // -ENOENT is tolerated at the end.
    rules_.push_back(directory);
}

}  // namespace quillward_test
