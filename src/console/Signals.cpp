/*
 * Turns signals into flags that ordinary code picks up when it is ready. A handler sets its flag
 * before it writes to the pipe, so whoever wakes on wakeFd() finds the flag set. Crash signals
 * take another path: their handler writes bytes prepared beforehand, restores the terminal modes
 * and lets the default action run.
 */
#include "console/Signals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

namespace signals {

namespace {

// Keeps the signal's number and is not reset, so each later throwIfPending() throws again.
volatile std::sig_atomic_t gTerminate = 0;
volatile std::sig_atomic_t gResize = 0;
int gWakePipe[2] = {-1, -1};

char gCrashBytes[256] = {};
int gCrashFd = -1;
termios gCrashTermios{};
volatile std::sig_atomic_t gCrashArmed = 0;

void wake() {
    if (gWakePipe[1] >= 0) {
        // The handler may interrupt code that has yet to read errno after its own failed call, and
        // write() could overwrite it.
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const auto n = write(gWakePipe[1], &byte, 1);
        errno = saved;
    }
}

void onTerminate(int sig) {
    gTerminate = sig;
    wake();
}

void onResize(int) {
    gResize = 1;
    wake();
}

void onCrash(int sig) {
    if (gCrashArmed) {
        [[maybe_unused]] const auto n = write(gCrashFd, gCrashBytes, std::strlen(gCrashBytes));
        tcsetattr(gCrashFd, TCSANOW, &gCrashTermios);
    }
    // SA_RESETHAND has put back the default action: raising again ends the process as it would have.
    raise(sig);
}

void handle(int sig, void (*handler)(int), int flags) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

}  // namespace

void install() {
    if (gWakePipe[0] < 0 && pipe(gWakePipe) == 0) {
        for (int fd : gWakePipe) {
            // A full pipe must not block a handler, and an empty one must end the loop in
            // drainWakeups().
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) handle(sig, onTerminate, 0);
    handle(SIGWINCH, onResize, SA_RESTART);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) handle(sig, onCrash, SA_RESETHAND);
}

int wakeFd() { return gWakePipe[0]; }

void drainWakeups() {
    char buffer[64];
    while (gWakePipe[0] >= 0 && read(gWakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

void throwIfPending() {
    if (gTerminate != 0) throw SignalReceived{gTerminate};
}

bool takeResize() {
    if (gResize == 0) return false;
    gResize = 0;
    return true;
}

void setCrashRestore(const char* bytes, int fd, const void* termiosState) {
    // At most 255 bytes are copied, so the last one stays zero and strlen() in onCrash() finds an
    // end.
    std::strncpy(gCrashBytes, bytes, sizeof gCrashBytes - 1);
    gCrashFd = fd;
    std::memcpy(&gCrashTermios, termiosState, sizeof gCrashTermios);
    gCrashArmed = 1;
}

}  // namespace signals
