#include "daemon/manager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "common/log.h"
#include "daemon/event_loop.h"

namespace {

// What a start is given beyond the manager: the command line's operands.
struct start_input {
    char* const* operands = nullptr;
    int count = 0;
};

// One part: its start (what failed, or no message) and its finish; `kernel`
// parts are left out of the record path alone.
struct manager_part {
    step_failure (*start)(daemon_manager& manager, const start_input& input);
    step_failure (*finish)(daemon_manager& manager);
    bool kernel;
};

step_failure from_errno(const char* message, int result)
{
    return result < 0 ? step_failure{message, -result} : step_failure{};
}

// A registration with the loop that failed.
step_failure from_registration(int result)
{
    return result < 0 ? step_failure{"epoll_ctl", -result, true} : step_failure{};
}

// No rule of an architecture without a table would match a call: refused
// before anything is opened or asked of the kernel.
step_failure start_platform(daemon_manager& m, const start_input&)
{
    if (abi_supported(*m.native))
        return {};
    std::snprintf(m.refusal, sizeof m.refusal,
                  "architecture %s is not supported: no table of its system calls",
                  m.native->name);
    return {m.refusal, 0};
}

step_failure finish_platform(daemon_manager&)
{
    return {};
}

step_failure start_scheduler(daemon_manager& m, const start_input&)
{
    return from_errno("epoll_create", scheduler_open(m.scheduler));
}

step_failure finish_scheduler(daemon_manager& m)
{
    m.scheduler.epoll.reset();
    return {};
}

step_failure start_channel(daemon_manager& m, const start_input&)
{
    return from_errno("audit", audit_channel_open(m.channel));
}

step_failure finish_channel(daemon_manager& m)
{
    m.channel.fd.reset();
    return {};
}

step_failure start_rules(daemon_manager& m, const start_input& input)
{
    step_failure failed =
        install_watch_rules(m.rules, m.channel, m.scheduler, input.operands, input.count, *m.native);
    if (failed.message != nullptr)
        release_watch_rules(m.rules);  // a failed start is not finished: the rules installed stay
    return failed;
}

step_failure finish_rules(daemon_manager& m)
{
    release_watch_rules(m.rules);  // as the receiver the rules stay: auditing is off
    return {};
}

step_failure start_status(daemon_manager& m, const start_input&)
{
    return from_errno("audit", auditing_open(m.auditing));
}

step_failure finish_status(daemon_manager& m)
{
    m.auditing.status.fd.reset();
    m.auditing.multicast.fd.reset();
    return {};
}

step_failure start_analysis(daemon_manager& m, const start_input&)
{
    const int count = m.rules.count;
    m.roots.reset(new (std::nothrow) const char*[static_cast<std::size_t>(count > 0 ? count : 1)]);
    if (!m.roots)
        return {"watched directories", ENOMEM};
    for (int i = 0; i < count; ++i)
        m.roots[i] = m.rules.directories[i].path.get();
    analysis_init(m.analysis, m.settings.filter, m.settings.create_delay,
                  m.settings.modify_delay, m.scheduler, m.roots.get(), count);
    return {};
}

step_failure finish_analysis(daemon_manager& m)
{
    analysis_finish(m.analysis);
    m.roots.reset();
    return {};
}

step_failure start_health(daemon_manager& m, const start_input&)
{
    return from_registration(audit_health_init(m.health, m.auditing, m.scheduler));
}

step_failure finish_health(daemon_manager& m)
{
    audit_health_finish(m.health);
    return {};
}

step_failure start_termination(daemon_manager& m, const start_input&)
{
    termination_start(m.stop, m.scheduler);
    return {};
}

step_failure finish_termination(daemon_manager& m)
{
    termination_finish(m.stop);
    return {};
}

step_failure start_take_over(daemon_manager& m, const start_input&)
{
    step_failure failed = take_over_auditing(m.auditing, m.channel, getpid());
    if (failed.message == nullptr)
        keep_rules_through(m.rules, m.auditing.status);  // records may now be queued ahead of any answer
    return failed;
}

step_failure finish_take_over(daemon_manager& m)
{
    if (m.auditing.mode == audit_mode::beside)
        delete_own_rules(m.rules);  // the other receiver's rule set is left as it was
    return give_back_auditing(m.auditing);
}

step_failure start_source(daemon_manager& m, const start_input&)
{
    audit_channel& from = m.kernel ? record_channel(m.auditing) : m.channel;
    return from_registration(
        audit_source_init(m.records, from, {m.analysis, m.rules, m.health, m.stop}, m.scheduler));
}

step_failure finish_source(daemon_manager& m)
{
    audit_source_finish(m.records);
    return {};
}

// The order of manager.h. From the take-over on, a stop signal must end in
// the orderly stop that puts the kernel's settings back: blocked from just
// before it (only the analysis and the health watch, which change nothing in
// the kernel, are started in between), it waits for the loop; and it stays
// blocked until the stop has judged what was pending.
constexpr manager_part PARTS[] = {
    {start_platform, finish_platform, true},
    {start_scheduler, finish_scheduler, false},
    {start_channel, finish_channel, true},
    {start_rules, finish_rules, true},
    {start_status, finish_status, true},
    {start_termination, finish_termination, false},
    {start_analysis, finish_analysis, false},
    {start_health, finish_health, true},
    {start_take_over, finish_take_over, true},
    {start_source, finish_source, false},
};
constexpr int PART_COUNT = static_cast<int>(sizeof PARTS / sizeof PARTS[0]);

step_failure start_parts(daemon_manager& manager, const start_input& input)
{
    for (; manager.started < PART_COUNT; ++manager.started) {
        const manager_part& part = PARTS[manager.started];
        if (part.kernel && !manager.kernel)
            continue;
        if (step_failure failed = part.start(manager, input); failed.message != nullptr)
            return failed;
    }
    return {};
}

}  // namespace

step_failure manager_start(daemon_manager& manager, char* const* operands, int count)
{
    manager.kernel = true;
    return start_parts(manager, {operands, count});
}

step_failure manager_start_record_path(daemon_manager& manager)
{
    manager.kernel = false;
    return start_parts(manager, {});
}

int manager_run(daemon_manager& manager)
{
    if (int ended = run_event_loop(manager.scheduler, manager.stop); ended < 0) {
        log_warning("epoll_wait", -ended);
        return 1;
    }
    return manager.records.failure != 0 ? 1 : 0;  // a receive failure: said by the reader
}

step_failure manager_stop(daemon_manager& manager)
{
    step_failure first;
    while (manager.started > 0) {
        const manager_part& part = PARTS[--manager.started];
        if (part.kernel && !manager.kernel)
            continue;
        if (step_failure failed = part.finish(manager);
            failed.message != nullptr && first.message == nullptr)
            first = failed;
    }
    return first;
}
