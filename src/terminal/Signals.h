// Signals from outside while the program has the terminal. The handlers only note the signal and
// wake the key wait; the program acts on it where it checks (throwIfPending):
// - every signal whose default action ends the process ends the run: the terminal is given back,
//   then the process ends by that signal;
// - SIGTSTP gives the terminal back, stops the process, and takes the terminal again when it is
//   continued; SIGCONT (also after a SIGSTOP, which cannot be caught) takes the terminal again;
// - SIGWINCH asks for the new size to be taken up.
// A crash (SIGSEGV and the like, raised by the program itself) cannot wait: its handler gives the
// terminal back on the spot with bytes and modes prepared in advance.
#pragma once

#include <csignal>

struct SignalReceived {
    int signal;
};

namespace signals {

// What the terminal does around a stop of the process.
class StopHandling {
   public:
    virtual ~StopHandling() = default;
    // Gives the terminal back as it was found, just before the process stops.
    virtual void leaveForStop() = 0;
    // Takes the terminal again after the process is continued: its modes, and the whole screen.
    virtual void takeBack() = 0;

   protected:
    StopHandling() = default;
    StopHandling(const StopHandling&) = default;
    StopHandling& operator=(const StopHandling&) = default;
};

// Installs the handlers, with a pipe that wakes the key wait. Done before the terminal is set up,
// so that the terminal library installs none of its own.
void install();
// The read end of the wake-up pipe, or -1 before install().
int wakeFd();
// Empties the wake-up pipe.
void drainWakeups();
// Acts on the signals that have arrived: a stop or a continue goes through the stop handling; a
// signal that ends the process throws SignalReceived.
void throwIfPending();
// The signal that ends the run, once one has arrived; 0 before.
int terminationPending();
// Whether a SIGWINCH has arrived that takeResize() has not taken yet.
bool resizePending();
// Whether a SIGWINCH arrived since the last call.
bool takeResize();
// Who acts on a stop and a continue; nullptr for nobody (a stop then only stops).
void setStopHandling(StopHandling* handling);
// Code that must run, async-signal-safe, when the process crashes: a few bytes to write to the
// terminal (as many as it takes at once), the file status flags of `fd` to put back (-1: leave
// them) and the terminal modes to restore. Set once the terminal is set up, again when the bytes
// change.
void setCrashRestore(const char* bytes, int fd, const void* termiosState, int fileFlags);
// The terminal has been given back: no handler touches it any more. A stop key is ignored from now
// on, and every other signal takes its default action.
void release();

}  // namespace signals
