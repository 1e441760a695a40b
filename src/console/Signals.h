// Signals that end the run from outside (SIGTERM, SIGHUP, SIGINT) or ask for a redraw (SIGWINCH).
// The handlers only note the signal and wake the key wait; the program then ends cleanly.
#pragma once

#include <csignal>

struct SignalReceived {
    int signal;
};

namespace signals {

// Installs the handlers, with a pipe that wakes the key wait. Done before the terminal is set up.
void install();
// The read end of the wake-up pipe, or -1 before install().
int wakeFd();
// Empties the wake-up pipe.
void drainWakeups();
// Throws SignalReceived if a terminating signal has arrived.
void throwIfPending();
// Whether a SIGWINCH arrived since the last call.
bool takeResize();
// Code that must run, async-signal-safe, when the process crashes: a few bytes to write to the
// terminal and the terminal modes to restore. Set once the terminal is set up.
void setCrashRestore(const char* bytes, int fd, const void* termiosState);

}  // namespace signals
