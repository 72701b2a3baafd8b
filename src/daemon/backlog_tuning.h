// The kernel's backlog settings while the daemon is the receiver. The kernel
// queues records for the receiver up to its backlog limit; beyond it, a
// writer making a record waits up to the backlog wait time for the queue to
// drain, then the record is dropped (and counted as lost). A short wait lets
// a running daemon catch up with a burst, so nothing is lost, while a stopped
// or stuck daemon holds no writer for long: each record of a call waits at
// most once. The wait is counted in the kernel's ticks, whose length differs
// between kernels, so it is derived from the tick of the running kernel.
#pragma once

#include <cstdint>

#include "audit/audit_requests.h"

// Records queued for the daemon before a writer waits: a burst's room while
// the daemon is scheduled out, and what the queue may cost the kernel's
// memory when full (each record a socket buffer; see docs/guarantees.md).
constexpr std::uint32_t RUNNING_BACKLOG_LIMIT = 1024;

// How long one record may wait for the daemon to read, as a time: at least
// this, in whole ticks, where the bound below allows it.
constexpr long BACKLOG_WAIT_NANOSECONDS = 4'000'000;

// The most a writer's call may be held by the waits of all its records, and
// the records one watched call makes (SYSCALL, CWD, two PATH, PROCTITLE,
// EOE), each of which may wait.
constexpr long CALL_HOLD_MAX_NANOSECONDS = 100'000'000;
constexpr int CALL_RECORDS_MAX = 6;

// The settings for a kernel whose tick lasts `tick_nanoseconds`: no rate
// limit, RUNNING_BACKLOG_LIMIT, and a wait of the fewest whole ticks that
// last at least BACKLOG_WAIT_NANOSECONDS wherever it starts between two
// ticks, but no more than keeps CALL_RECORDS_MAX waits, each taken as a tick
// longer than asked, within CALL_HOLD_MAX_NANOSECONDS. The wait is 0
// (records dropped at once, never a writer held) when the tick is unknown
// (0 or less) or too long for a wait of one tick within that bound.
audit_tuning running_tuning(long tick_nanoseconds);

// The running kernel's tick: the resolution of CLOCK_MONOTONIC_COARSE, which
// Linux reports as one tick (TICK_NSEC, of CONFIG_HZ). 0 when the clock or
// its resolution is not available or not below a second.
long kernel_tick_nanoseconds();
