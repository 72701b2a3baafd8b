// Result lines on the guest's serial console: "@@QW <kind> phase=<phase> ...".
// The host picks them out by their prefix among kernel and shell output.
#pragma once

void set_marker_phase(const char* phase);

[[gnu::format(printf, 2, 3)]] void marker(const char* kind, const char* format, ...);
