#include "terminal/Signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace signals {

namespace {

// Raised by a fault of the program itself: handled on the spot.
constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Sent from outside, each ending the process by default: the run ends cleanly. The real-time
// signals, which end it too, are added by range. SIGPIPE is not here: the program ignores it.
constexpr int kTerminating[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

volatile std::sig_atomic_t gTerminate = 0;
volatile std::sig_atomic_t gResize = 0;
volatile std::sig_atomic_t gStopRequested = 0;
volatile std::sig_atomic_t gContinued = 0;
int gWakePipe[2] = {-1, -1};
StopHandling* gStopHandling = nullptr;

// Two buffers for the crash bytes: a new set is written into the one not in use, then made current,
// so a crash meanwhile still finds a whole set.
char gCrashBytes[2][1024] = {};
volatile std::sig_atomic_t gCrashCurrent = 0;
int gCrashFd = -1;
int gCrashFileFlags = -1;
termios gCrashTermios{};
volatile std::sig_atomic_t gCrashArmed = 0;

void wake() {
    if (gWakePipe[1] >= 0) {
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

void onStopKey(int) {
    gStopRequested = 1;
    wake();
}

void onContinue(int) {
    gContinued = 1;
    wake();
}

void onCrash(int sig) {
    if (gCrashArmed) {
        // As much as the terminal takes at once: one that has stopped reading must not hold the
        // process here.
        const char* bytes = gCrashBytes[gCrashCurrent];
        if (gCrashFileFlags >= 0) fcntl(gCrashFd, F_SETFL, gCrashFileFlags | O_NONBLOCK);
        [[maybe_unused]] const auto n = write(gCrashFd, bytes, std::strlen(bytes));
        if (gCrashFileFlags >= 0) fcntl(gCrashFd, F_SETFL, gCrashFileFlags);
        tcsetattr(gCrashFd, TCSANOW, &gCrashTermios);
    }
    // SA_RESETHAND has put back the default action: raising again ends the process as it would have.
    raise(sig);
}

void handle(int sig, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

template <typename Each>
void forEachTerminating(Each each) {
    for (int sig : kTerminating) each(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

// Stops the process the way a stop key does, and returns once it is continued.
void stopHere() {
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction previous {};
    sigaction(SIGTSTP, &stop, &previous);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &previous, nullptr);
}

}  // namespace

void install() {
    if (gWakePipe[0] < 0 && pipe(gWakePipe) == 0) {
        for (int fd : gWakePipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    forEachTerminating([](int sig) { handle(sig, onTerminate, 0); });
    handle(SIGWINCH, onResize, SA_RESTART);
    handle(SIGTSTP, onStopKey, SA_RESTART);
    handle(SIGCONT, onContinue, SA_RESTART);
    for (int sig : kCrashes) handle(sig, onCrash, SA_RESETHAND);
}

int wakeFd() {
    return gWakePipe[0];
}

void drainWakeups() {
    char buffer[64];
    while (gWakePipe[0] >= 0 && read(gWakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

void throwIfPending() {
    // A hang-up comes with a SIGCONT: the end goes first, with no attempt to take the terminal back.
    if (gTerminate != 0) throw SignalReceived{gTerminate};
    if (gStopRequested != 0) {
        gStopRequested = 0;
        if (gStopHandling != nullptr) gStopHandling->leaveForStop();
        // A signal that ends the run while the terminal was being given back (one that takes
        // nothing) ends it here, instead of a stop that nobody may ever continue.
        if (gTerminate != 0) throw SignalReceived{gTerminate};
        stopHere();
        gContinued = 1;
    }
    if (gContinued != 0) {
        gContinued = 0;
        if (gStopHandling != nullptr) gStopHandling->takeBack();
    }
    if (gTerminate != 0) throw SignalReceived{gTerminate};
}

int terminationPending() {
    return gTerminate;
}

bool resizePending() {
    return gResize != 0;
}

bool takeResize() {
    if (gResize == 0) return false;
    gResize = 0;
    return true;
}

void setStopHandling(StopHandling* handling) {
    gStopHandling = handling;
}

void setCrashRestore(const char* bytes, int fd, const void* termiosState, int fileFlags) {
    const int next = 1 - gCrashCurrent;
    std::strncpy(gCrashBytes[next], bytes, sizeof gCrashBytes[next] - 1);
    gCrashBytes[next][sizeof gCrashBytes[next] - 1] = '\0';
    gCrashFd = fd;
    gCrashFileFlags = fileFlags;
    std::memcpy(&gCrashTermios, termiosState, sizeof gCrashTermios);
    gCrashCurrent = next;
    gCrashArmed = 1;
}

void release() {
    gCrashArmed = 0;
    gStopHandling = nullptr;
    handle(SIGTSTP, SIG_IGN, 0);
    for (int sig : {SIGCONT, SIGWINCH}) handle(sig, SIG_DFL, 0);
    forEachTerminating([](int sig) { handle(sig, SIG_DFL, 0); });
}

}  // namespace signals
