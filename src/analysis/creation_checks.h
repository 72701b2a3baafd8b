// Created files judged after the create delay: a one-shot timer per file,
// each a source of the event loop of its own; when it fires the file is
// reported only if it still exists and is not empty, so one renamed away or
// left empty draws nothing.
#pragma once

#include "analysis/writer.h"
#include "audit/record_fields.h"
#include "common/event_scheduler.h"
#include "common/tail_queue.h"
#include "common/unique_fd.h"

struct recent_path_list;
struct creation_checks;

// One armed check, allocated as a single block: this record, then the path
// and the writer's strings, each zero-terminated.
struct pending_check {
    tail_link<pending_check> link;
    unique_fd timer;      // one-shot CLOCK_MONOTONIC timerfd
    event_source source;  // the timer's handler: finish_creation_check
    creation_checks* owner = nullptr;
    const char* path = nullptr;
    writer who;  // its strings in the block (or null)
    file_identity created;  // the file the call made, when the record named it
};

struct creation_checks {
    tail_queue<pending_check> pending;  // in the order they were armed
    int delay = 0;                      // seconds; 0: created files are judged at once
    event_scheduler* scheduler = nullptr;  // where the timers are waited on
    recent_path_list* recent = nullptr;    // where a judged file is complained about
};

// Arms a check for a created file; `created` is the identity the CREATE
// record gave it, if known. Any failure (memory, timer, registration) drops
// the event silently, leaving nothing behind.
void schedule_creation_check(creation_checks& checks, const writer& who, const char* path,
                             file_identity created = {});

// The timer's handler (the argument is the pending_check): judges the file
// (still there, not empty, and still the file the call made: one renamed
// away and replaced by another of the same name was not written in place),
// then closes the timer and frees the record.
void finish_creation_check(void* check);

// Frees every pending check without judging it.
void release_pending_checks(creation_checks& checks);
