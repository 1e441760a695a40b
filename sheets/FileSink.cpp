#include "FileSink.h"

#include <unistd.h>

#include <cerrno>

FileSink::FileSink(int fd, std::size_t chunk) : fd_(fd), chunk_(chunk) {}

bool FileSink::write(const unsigned char* data, std::size_t size) {
    if (error_ != 0) return false;
    return writeOut(data, size);
}

bool FileSink::flush() {
    return error_ == 0;
}

bool FileSink::writeOut(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        ++writeCalls_;
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error_ = written == 0 ? EIO : errno;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
