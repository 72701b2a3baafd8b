// What ends the daemon: a failure it cannot go on from, reported once on
// the log's channel, then exit status 1.
#pragma once

// Ends the process with status 1 after "MESSAGE: REASON" (REASON the text of
// the positive errno value `error`): on standard error after "quillward: " in
// debug mode, otherwise to the system log at LOG_ERR.
[[noreturn]] void fatal(const char* message, int error);

// A failed step of start-up or stop: the message fatal() gives and the errno
// value; no message when the step succeeded.
struct step_failure {
    const char* message = nullptr;
    int error = 0;  // 0: the message is the whole line, without a reason
    // A call of the event loop's own (registering a source) rather than a
    // start-up step: said as a warning on standard error whatever the log's
    // channel, as the loop's failures are.
    bool of_the_loop = false;
};

// Says `failed` as its kind is said: log_warning() for the loop's,
// log_failure() (fatal()'s line, without the exit) for the rest. Nothing for
// a step that succeeded.
void report_failure(const step_failure& failed);
