#include "services/Signals.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

namespace signals {

namespace {

// Raised by a fault of the program itself: handled on the spot.
constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Sent from outside, each ending the process by default: the run ends cleanly. The real-time
// signals, which end it too, are added by range. SIGPIPE is not here: the program ignores it.
constexpr int kTerminating[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

int gWakePipe[2] = {-1, -1};

// Two buffers for the crash bytes, each as large as the set it holds: a new set is written into the
// one not in use, then made current, so a crash meanwhile still finds a whole set.
std::string gCrashBytes[2];
const char* gCrashData[2] = {"", ""};
std::size_t gCrashSize[2] = {0, 0};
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
    noted::terminate = sig;
    noted::any = 1;
    wake();
}

void onResize(int) {
    noted::resize = 1;
    noted::any = 1;
    wake();
}

void onStopKey(int) {
    noted::stop = 1;
    noted::any = 1;
    wake();
}

void onContinue(int) {
    noted::resumed = 1;
    noted::any = 1;
    wake();
}

long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void onCrash(int sig) {
    if (gCrashArmed) {
        // What the terminal takes within a second: one that has stopped reading must not hold the
        // process here.
        const int current = gCrashCurrent;
        const char* bytes = gCrashData[current];
        std::size_t left = gCrashSize[current];
        if (gCrashFileFlags >= 0) fcntl(gCrashFd, F_SETFL, gCrashFileFlags | O_NONBLOCK);
        const long long until = monotonicMs() + 1000;
        while (left > 0) {
            const ssize_t n = write(gCrashFd, bytes, left);
            if (n > 0) {
                bytes += n;
                left -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            const long long wait = until - monotonicMs();
            if (n == 0 || errno != EAGAIN || wait <= 0) break;
            pollfd room{gCrashFd, POLLOUT, 0};
            poll(&room, 1, static_cast<int>(wait));
        }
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

}  // namespace

void stopHere() {
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction previous {};
    sigaction(SIGTSTP, &stop, &previous);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &previous, nullptr);
}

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

void setCrashRestore(std::string_view bytes, int fd, const void* termiosState, int fileFlags) {
    const int next = 1 - gCrashCurrent;
    gCrashBytes[next].assign(bytes);
    gCrashData[next] = gCrashBytes[next].data();
    gCrashSize[next] = gCrashBytes[next].size();
    gCrashFd = fd;
    gCrashFileFlags = fileFlags;
    std::memcpy(&gCrashTermios, termiosState, sizeof gCrashTermios);
    // The new set is whole before a crash handler can see it made current.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gCrashCurrent = next;
    gCrashArmed = 1;
}

void restoreDefaults() {
    gCrashArmed = 0;
    handle(SIGTSTP, SIG_IGN, 0);
    for (int sig : {SIGCONT, SIGWINCH}) handle(sig, SIG_DFL, 0);
    forEachTerminating([](int sig) { handle(sig, SIG_DFL, 0); });
}

}  // namespace signals
