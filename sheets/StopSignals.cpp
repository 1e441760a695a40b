#include "StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

StopSignals::StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    fd_ = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot wait for stop signals");
}

StopSignals::~StopSignals() {
    // The signals stay held back: a second one that comes while the service winds down must not
    // end it before it has told how it ended.
    if (fd_ >= 0) ::close(fd_);
}

bool StopSignals::requested() {
    signalfd_siginfo info{};
    while (!requested_ && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        requested_ = true;
    return requested_;
}
