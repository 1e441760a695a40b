// Signals from outside, as status the program asks for. The handlers only note the signal and
// write a byte to a wake-up pipe, so that every wait of the program (the key wait, the waits for
// room in the terminal and in the printer) can wait on that pipe beside what it waits for, and
// return when a signal has come. What a signal means is decided by the run loop alone:
// - every signal whose default action ends the process ends the run: the terminal is given back,
//   then the process ends by that signal (terminationPending);
// - SIGTSTP asks for a stop (stopPending, takeStop): the run gives the terminal back, stops the
//   process (stopHere) and takes the terminal again when it is continued; SIGCONT, also after a
//   SIGSTOP, which cannot be caught, asks for the terminal to be taken again (takeContinue);
// - SIGWINCH asks for the new size to be taken up (resizePending, takeResize).
// A crash (SIGSEGV and the like, raised by the program itself) cannot wait: its handler writes the
// bytes set aside for it (setCrashRestore) on the spot.
#pragma once

#include <csignal>
#include <string_view>

// The run has been ended from outside by `signal`: thrown by a wait that a signal that ends the
// process cut short, caught where the program is started.
struct SignalReceived {
    int signal;
};

namespace signals {

// Installs the handlers, with the wake-up pipe. Done before the terminal is set up, so that the
// terminal library installs none of its own.
void install();
// The read end of the wake-up pipe (readable once a signal has come), or -1 before install().
int wakeFd();
// Empties the wake-up pipe; what the signals asked for stays noted.
void drainWakeups();

// What the handlers have noted, read through the queries below (inline: they are asked on every key).
namespace noted {
inline volatile std::sig_atomic_t terminate = 0;  // the signal that ends the run
inline volatile std::sig_atomic_t stop = 0;
inline volatile std::sig_atomic_t resumed = 0;  // SIGCONT
inline volatile std::sig_atomic_t resize = 0;
// Set by every handler, cleared by whoever asks for it (takeNoted): the one load that tells a
// caller asking on every key that nothing has come.
inline volatile std::sig_atomic_t any = 0;
// Whether the flag was set, clearing it.
inline bool take(volatile std::sig_atomic_t& flag) {
    if (flag == 0) return false;
    flag = 0;
    return true;
}
}  // namespace noted

// Whether any signal has been noted since the last call (each flag stays as it is).
inline bool takeNoted() {
    return noted::take(noted::any);
}
// The signal that ends the run, once one has arrived; 0 before.
inline int terminationPending() {
    return noted::terminate;
}
// Whether a stop has been asked for (SIGTSTP) that takeStop() has not taken yet.
inline bool stopPending() {
    return noted::stop != 0;
}
inline bool takeStop() {
    return noted::take(noted::stop);
}
// Whether the process has been continued (SIGCONT) since takeContinue() last took it.
inline bool continuePending() {
    return noted::resumed != 0;
}
inline bool takeContinue() {
    return noted::take(noted::resumed);
}
// Whether a SIGWINCH has arrived that takeResize() has not taken yet.
inline bool resizePending() {
    return noted::resize != 0;
}
inline bool takeResize() {
    return noted::take(noted::resize);
}

// Stops the process the way a stop key does, and returns once it is continued.
void stopHere();

// What the crash handler writes, async-signal-safe, when the process crashes: `bytes` to `fd`
// (waiting up to a second for room), the file status flags to put back (-1: leave them) and the
// terminal modes to restore. The room for the bytes is made here, as large as they are; set once
// the terminal is set up, and again whenever the bytes change.
void setCrashRestore(std::string_view bytes, int fd, const void* termiosState, int fileFlags);
// The program is done with the terminal: no handler touches it any more. A stop key is ignored
// from now on, and every other signal takes its default action.
void restoreDefaults();

}  // namespace signals
