// What ends the daemon: a failure it cannot go on from, reported once on
// the log's channel, then exit status 1.
#pragma once

// Ends the process with status 1 after "MESSAGE: REASON" (REASON the text of
// the positive errno value `error`): on standard error after "quillward: " in
// debug mode, otherwise to the system log at LOG_ERR.
[[noreturn]] void fatal(const char* message, int error);

// A failed step of start-up: the message fatal() gives and the errno value;
// no message when the step succeeded.
struct step_failure {
    const char* message = nullptr;
    int error = 0;
};
