// Created files judged after the create delay: a one-shot timer per file in the
// event loop's epoll set; when it fires the file is reported only if it still
// exists and is not empty, so one renamed away or left empty draws nothing.
#pragma once

#include <sys/epoll.h>

#include "common/tail_queue.h"

// One armed check, allocated as a single block: this record, then the path,
// then the process name, each zero-terminated.
struct pending_check {
    tail_link<pending_check> link;
    int timer = -1;            // one-shot CLOCK_MONOTONIC timerfd
    epoll_event registration;  // EPOLLIN, data = this record
    const char* comm = nullptr;
    char* path = nullptr;
};

extern tail_queue<pending_check> pending_checks;

// Arms a check for a created file. Any failure (memory, timer, registration)
// drops the event silently, leaving nothing behind.
void schedule_creation_check(const char* comm, const char* path);

// Called when the check's timer fires: judges the file, then closes the timer
// and frees the record.
void finish_creation_check(pending_check* check);

// Frees every pending check without judging it.
void release_pending_checks();
