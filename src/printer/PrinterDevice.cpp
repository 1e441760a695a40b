#include "printer/PrinterDevice.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "services/Signals.h"

namespace printer_errors {

Error forStatus(int statusLines) {
    if (statusLines & LP_POUTPA) return errors::kOutOfPaper;
    if (!(statusLines & LP_PSELECD)) return errors::kDeviceTimeout;
    if (!(statusLines & LP_PERRORP)) return errors::kDeviceFault;
    return errors::kDeviceIoError;
}

Error forOpen(int errnoValue) {
    return errnoValue == ETIMEDOUT ? errors::kDeviceTimeout : errors::kDeviceUnavailable;
}

Error forWrite(int errnoValue, std::optional<int> status) {
    if (errnoValue == EIO) return status ? forStatus(*status) : errors::kDeviceUnavailable;
    for (const auto& failure : kWriteFailures)
        if (failure.errnoValue == errnoValue) return failure.error;
    return errors::kDeviceIoError;
}

}  // namespace printer_errors

namespace {

using Clock = std::chrono::steady_clock;

// How often an open asks again for a device that another program has.
constexpr std::chrono::milliseconds kTakenRetry{10};

// The milliseconds from `now` until `when`, rounded up; a poll's timeout.
int millisecondsUntil(Clock::time_point now, Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now);
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
}

// What a wait ends with besides poll's own results: a signal that ends the run has come.
constexpr int kRunEnded = -2;

// Waits at most `ms` for the device to be ready for `device`'s events (nullptr: only the time to
// pass), or for a signal to come. Poll's result (the device's in device->revents), or kRunEnded. A
// signal that asks for something else is left noted for the run loop; the wait then returns as if
// its time were up, and the caller waits again.
int waitForDevice(PrinterSystem& system, pollfd* device, int ms) {
    if (signals::terminationPending() != 0) return kRunEnded;
    pollfd fds[2]{};
    nfds_t count = 0;
    if (device != nullptr) fds[count++] = *device;
    const int wake = signals::wakeFd();
    if (wake >= 0) fds[count++] = {wake, POLLIN, 0};
    int ready = system.poll(count > 0 ? fds : nullptr, count, ms);
    if (signals::terminationPending() != 0) return kRunEnded;
    if (wake >= 0 && fds[count - 1].revents != 0) {
        signals::drainWakeups();
        --ready;
    }
    if (device != nullptr) device->revents = fds[0].revents;
    return ready;
}

}  // namespace

int PrinterSystem::open(const char* path, int flags) {
    return ::open(path, flags);
}
ssize_t PrinterSystem::write(int fd, const char* bytes, std::size_t count) {
    return ::write(fd, bytes, count);
}
int PrinterSystem::poll(pollfd* fds, nfds_t count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}
int PrinterSystem::control(int fd, unsigned long request, unsigned long value) {
    return ::ioctl(fd, request, value);
}
int PrinterSystem::query(int fd, unsigned long request, int& result) {
    return ::ioctl(fd, request, &result);
}
int PrinterSystem::close(int fd) {
    return ::close(fd);
}
int PrinterSystem::fileMode(int fd) {
    struct stat file {};
    return ::fstat(fd, &file) == 0 ? static_cast<int>(file.st_mode) : -1;
}
int PrinterSystem::lock(int fd, int operation) {
    return ::flock(fd, operation);
}
std::chrono::steady_clock::time_point PrinterSystem::now() {
    return std::chrono::steady_clock::now();
}
PrinterSystem& PrinterSystem::kernel() {
    static PrinterSystem calls;
    return calls;
}

SystemPrinterDevice::SystemPrinterDevice(std::vector<std::string> paths, PrinterTiming timing,
                                         PrinterSystem& system)
    : paths_(std::move(paths)), timing_(timing), system_(system) {}

SystemPrinterDevice::~SystemPrinterDevice() {
    close();
}

int SystemPrinterDevice::open() {
    const int failure = whileTaken([this] { return openFirstThere(); });
    if (failure != 0) return failure;
    progress_.reset();
    unsent_ = false;
    // Report an off-line printer, a fault or paper out at once rather than after a pause in the
    // driver. The parallel port keeps the setting after a close, so it is switched on only where it
    // was off, and off again at the close. Devices other than a printer do not know the request.
    int flags = 0;
    const bool alreadyOn = system_.query(fd_, LPGETFLAGS, flags) == 0 && (flags & LP_ABORT) != 0;
    abortSwitchedOn_ = !alreadyOn && system_.control(fd_, LPABORT, 1UL) == 0;
    return 0;
}

int SystemPrinterDevice::openFirstThere() {
    int failure = ENOENT;
    for (const std::string& path : paths_) {
        do {
            fd_ = system_.open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            failure = fd_ >= 0 ? 0 : errno;
            if (failure == EINTR && signals::terminationPending() != 0) return ECANCELED;
        } while (failure == EINTR);
        // A path that is not there (also one through a missing directory) leaves the next one to try.
        if (failure != ENOENT && failure != ENOTDIR) break;
    }
    if (failure != 0) return failure;
    // A printer is a device or a FIFO that a spooler reads; a regular file in its place (or a
    // directory, a socket) would take the bytes and print nothing.
    const int mode = system_.fileMode(fd_);
    if (mode == -1 || (!S_ISCHR(static_cast<mode_t>(mode)) && !S_ISFIFO(static_cast<mode_t>(mode)))) {
        system_.close(fd_);
        fd_ = -1;
        return ENODEV;
    }
    return 0;
}

int SystemPrinterDevice::take() {
    return whileTaken([this] {
        if (system_.lock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
        const int failure = errno == EINTR ? EWOULDBLOCK : errno;
        // Another program prints after this one's last bytes: the device has passed those on.
        if (failure == EWOULDBLOCK) unsent_ = false;
        return failure;
    });
}

void SystemPrinterDevice::release() {
    if (fd_ < 0) return;
    waitUntilRead();
    [[maybe_unused]] const int ignored = system_.lock(fd_, LOCK_UN);
}

void SystemPrinterDevice::waitUntilRead() {
    // A pipe says how much of what was written its reader has not read yet; a printer device does
    // not know the request, and the wait ends at once.
    std::optional<Clock::time_point> deadline;
    for (;;) {
        int unread = 0;
        if (system_.query(fd_, FIONREAD, unread) != 0 || unread <= 0) return;
        const auto now = system_.now();
        if (!deadline) deadline = now + timing_.timeLimit;
        if (now >= *deadline) return;
        // A signal that ends the run ends this wait too: the reader gets no more of this run.
        if (waitForDevice(system_, nullptr, millisecondsUntil(now, std::min(*deadline, now + kTakenRetry))) ==
            kRunEnded)
            return;
    }
}

template <typename Attempt>
int SystemPrinterDevice::whileTaken(Attempt attempt) {
    // The clock is read only once the device is found taken.
    std::optional<Clock::time_point> deadline;
    for (;;) {
        const int failure = attempt();
        if (failure != EBUSY && failure != EWOULDBLOCK) return failure;
        const auto now = system_.now();
        if (!deadline) deadline = now + timing_.timeLimit;
        if (now >= *deadline) return ETIMEDOUT;
        const int wait = millisecondsUntil(now, std::min(*deadline, now + kTakenRetry));
        if (waitForDevice(system_, nullptr, wait) == kRunEnded) return ECANCELED;
    }
}

int SystemPrinterDevice::write(std::string_view bytes) {
    // A write that begins counts as progress, as does every byte taken; the clock is read only once
    // the device takes nothing.
    progress_.reset();
    if (bytes.empty()) return 0;
    // Most writes are taken whole at once.
    const ssize_t taken = system_.write(fd_, bytes.data(), bytes.size());
    if (taken == static_cast<ssize_t>(bytes.size())) {
        unsent_ = true;
        return 0;
    }
    return writeRest(bytes, taken, taken < 0 ? errno : 0);
}

int SystemPrinterDevice::writeRest(std::string_view bytes, ssize_t taken, int failure) {
    WriteWait wait;
    for (;;) {
        if (taken > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(taken));
            progress_.reset();
            unsent_ = true;
            wait.pace = false;
            if (bytes.empty()) return 0;
        } else if (taken < 0 && failure == EINTR) {
            if (signals::terminationPending() != 0) return ECANCELED;
        } else if (taken < 0 && failure != EAGAIN && failure != EWOULDBLOCK) {
            return failure;
        } else if (const int stopped = waitForRoom(wait); stopped != 0) {
            return stopped;
        }
        taken = system_.write(fd_, bytes.data(), bytes.size());
        failure = taken < 0 ? errno : 0;
    }
}

int SystemPrinterDevice::waitForRoom(WriteWait& wait) {
    const auto now = system_.now();
    if (!progress_) {
        progress_ = now;
        wait.nextStatus = now + timing_.statusAfter;
    }
    const auto deadline = *progress_ + timing_.timeLimit;
    if (now >= wait.nextStatus || now >= deadline) {
        if (const int condition = conditionFromStatus(); condition != 0) return condition;
        wait.nextStatus = now + timing_.statusAfter;
    }
    if (now >= deadline) return ETIMEDOUT;
    const int ms = millisecondsUntil(now, std::min(deadline, wait.nextStatus));
    pollfd device{fd_, POLLOUT, 0};
    const int ready =
        wait.pace ? waitForDevice(system_, nullptr, std::min(ms, 10)) : waitForDevice(system_, &device, ms);
    if (ready == kRunEnded) return ECANCELED;
    if (ready < 0) return errno != EINTR ? errno : 0;
    wait.pace = ready > 0;
    return 0;
}

int SystemPrinterDevice::conditionFromStatus() {
    const std::optional<int> lines = status();
    if (!lines) return 0;
    const Error shown = printer_errors::forStatus(*lines);
    if (shown == errors::kOutOfPaper) return ENOSPC;
    if (shown == errors::kDeviceTimeout || shown == errors::kDeviceFault) return EIO;
    return 0;
}

void SystemPrinterDevice::close() {
    if (fd_ < 0) return;
    if (unsent_) waitUntilSent();
    if (abortSwitchedOn_) {
        [[maybe_unused]] const int ignored = system_.control(fd_, LPABORT, 0UL);
        abortSwitchedOn_ = false;
    }
    system_.close(fd_);
    fd_ = -1;
}

void SystemPrinterDevice::waitUntilSent() {
    // The USB printer driver takes bytes before the printer has them, and a close kills the
    // transfer still in flight; poll reports "ready" once it is done. The parallel printer driver
    // and a FIFO keep nothing back that a close would lose: they are ready at once, and the clock is
    // not read. The wait ends as a write's does: at the time limit, or when the status lines show
    // the printer cannot go on.
    int wait = 0;
    std::optional<Clock::time_point> deadline;
    Clock::time_point nextStatus{};
    for (;;) {
        pollfd device{fd_, POLLOUT, 0};
        const int ready = waitForDevice(system_, &device, wait);
        // Ready, or an error or hang-up reported instead: nothing more will be sent. A signal that
        // ends the run ends the wait too: what the device holds is dropped with the close.
        if (ready > 0 || ready == kRunEnded) return;
        if (ready < 0 && errno != EINTR) return;
        const auto now = system_.now();
        if (!deadline) {
            // Progress the clock has not seen yet came with the last write: it counts from now.
            if (!progress_) progress_ = now;
            deadline = *progress_ + timing_.timeLimit;
            nextStatus = *progress_ + timing_.statusAfter;
        }
        if (now >= *deadline) return;
        if (now >= nextStatus) {
            if (conditionFromStatus() != 0) return;
            nextStatus = now + timing_.statusAfter;
        }
        wait = millisecondsUntil(now, std::min(*deadline, nextStatus));
    }
}

std::optional<int> SystemPrinterDevice::status() {
    int lines = 0;
    if (fd_ < 0 || system_.query(fd_, LPGETSTATUS, lines) != 0) return std::nullopt;
    return lines;
}
