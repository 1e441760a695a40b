// A FIFO that a test program prints into, made afresh at a path the program has built in, and a
// reader that drains it in the background (or holds it open unread, as a printer that waits).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace e2e {

class PrinterFifo {
   public:
    explicit PrinterFifo(std::string path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << std::strerror(errno);
    }
    ~PrinterFifo() {
        stopReading();
        ::unlink(path_.c_str());
    }
    PrinterFifo(const PrinterFifo&) = delete;
    PrinterFifo& operator=(const PrinterFifo&) = delete;
    // Opens the read end without reading yet: writers can open the FIFO, and wait once it is full.
    void openReadEnd() {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
    }
    // Starts reading; after `limit` bytes the reader closes its end, as a printer that goes away.
    void startReading(std::size_t limit = SIZE_MAX) {
        if (fd_ < 0) openReadEnd();
        ASSERT_GE(fd_, 0);
        reader_ = std::thread([this, limit] {
            char buffer[4096];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    bytes_.append(buffer, static_cast<std::size_t>(n));
                    if (bytes_.size() >= limit) break;
                }
            }
            ::close(fd_);
        });
    }
    void stopReading() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    std::string bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return bytes_.size();
    }
    // The bytes written into the FIFO that nobody has read yet.
    int unread() const {
        int bytes = 0;
        return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &bytes) == 0 ? bytes : -1;
    }

   private:
    std::string path_;
    int fd_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string bytes_;
};

}  // namespace e2e
