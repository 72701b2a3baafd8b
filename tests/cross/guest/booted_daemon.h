// A daemon that the guest's init started, as on a device without systemd:
// no readiness socket (so it is taken as ready once the kernel names it as
// the receiver, after its rules are in), its complaints in the system
// logger's file, and its stop through its init script.
#pragma once

struct boot_options {
    const char* pid_file = "/run/quillward.pid";
    const char* messages = "/var/log/messages";  // busybox syslogd's file
    const char* init_script = "/etc/init.d/quillward";
    const char* scenario = nullptr;
    const char* watched = "/data";
};

// The "boot" phase: waits for the daemon of `pid_file` to be the kernel's
// receiver, runs the scenario, writes a final file and waits for its
// complaint in `messages`, prints the daemon's lines there as "log"
// markers, stops it with the init script and checks that it gave auditing
// back. The phase's markers are those of "run"; 0 when all went well.
int run_booted(const boot_options& options);
