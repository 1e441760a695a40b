#include "ServeFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "ServeJobs.h"

namespace {

// Opened without waiting for a writer. A reader opened while no writer is there sees no hang-up
// until a writer has come and gone again, so a new descriptor after each writer keeps the wait
// quiet in between.
int openFifo(const std::string& path, const Outbox::Log& log) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log("cannot open " + path + ": " + std::strerror(errno));
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        log(path + " is not a FIFO");
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class Read { Data, Drained, WriterGone, Failed };

// One read, so a writer that never pauses cannot keep the wait for a stop signal from coming round.
Read readOnce(int fd, std::vector<char>& buffer, JobSplitter& splitter) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            splitter.feed({buffer.data(), static_cast<std::size_t>(got)}, JobSplitter::Clock::now());
            return Read::Data;
        }
        if (got == 0) return Read::WriterGone;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Drained : Read::Failed;
    }
}

timespec until(JobSplitter::Clock::time_point deadline) {
    const auto left = std::max(deadline - JobSplitter::Clock::now(), JobSplitter::Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

}  // namespace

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

bool serveFifo(const std::string& path, std::chrono::milliseconds quiet, Outbox& outbox, StopSignals& stop,
               const Outbox::Log& log, const std::string& ready) {
    int fd = openFifo(path, log);
    if (fd < 0) return false;
    log(ready);
    JobSplitter splitter{quiet};
    std::vector<char> buffer(std::size_t{64} * 1024);
    bool ok = true;
    while (ok && !stop.requested()) {
        const auto deadline = splitter.deadline();
        timespec timeout{};
        if (deadline) timeout = until(*deadline);
        pollfd watched[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const int events = ::ppoll(watched, 2, deadline ? &timeout : nullptr, nullptr);
        if (events < 0 && errno != EINTR) {
            log("cannot wait for " + path + ": " + std::strerror(errno));
            ok = false;
        }
        if (events > 0 && watched[0].revents != 0) {
            const Read read = readOnce(fd, buffer, splitter);
            if (read == Read::Failed) {
                log("cannot read " + path + ": " + std::strerror(errno));
                ok = false;
            }
            if (read == Read::WriterGone) {
                if (auto job = splitter.takeAll()) outbox.post(std::move(*job));
                // The new descriptor first, so the FIFO always has a reader for the next writer.
                const int next = openFifo(path, log);
                ::close(fd);
                fd = next;
                ok = fd >= 0;
            }
        }
        if (auto job = splitter.takeDue(JobSplitter::Clock::now())) outbox.post(std::move(*job));
    }
    if (fd >= 0) {
        // Bytes already in the FIFO belong to the job in progress.
        for (int i = 0; i < 16 && readOnce(fd, buffer, splitter) == Read::Data; ++i) {
        }
        ::close(fd);
    }
    if (auto job = splitter.takeAll()) outbox.post(std::move(*job));
    return ok;
}
