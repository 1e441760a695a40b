#include "FileSink.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

FileSink::FileSink(int fd, std::size_t chunk) : fd_(fd), chunk_(chunk == 0 ? 1 : chunk), gathered_(chunk_) {}

// A piece that fills the chunk: out with the gathered bytes in one call.
bool FileSink::writeFull(const unsigned char* data, std::size_t size) {
    if (error_ != 0) return false;
    const bool written = writeOut(data, size);
    used_ = 0;
    return written;
}

bool FileSink::flush() {
    if (error_ != 0) return false;
    if (used_ == 0) return true;
    const bool written = writeOut(nullptr, 0);
    used_ = 0;
    return written;
}

// The gathered bytes and then `size` bytes of `data`, in as few calls as the file takes them.
bool FileSink::writeOut(const unsigned char* data, std::size_t size) {
    iovec parts[2]{};
    int count = 0;
    if (used_ > 0) parts[count++] = {gathered_.data(), used_};
    if (size > 0) parts[count++] = {const_cast<unsigned char*>(data), size};
    iovec* next = parts;
    while (count > 0) {
        const ssize_t written = ::writev(fd_, next, count);
        ++writeCalls_;
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error_ = written == 0 ? EIO : errno;
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        for (; count > 0 && left >= next->iov_len; ++next, --count) left -= next->iov_len;
        if (count > 0) {
            next->iov_base = static_cast<unsigned char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}
