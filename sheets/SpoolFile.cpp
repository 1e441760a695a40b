#include "SpoolFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kGather = std::size_t{256} * 1024;
constexpr std::size_t kPiece = std::size_t{64} * 1024;

// A file without a name where the file system can make one; otherwise a file whose name is taken
// away again at once.
int unnamedFile(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these errors mean that nameless files are not supported here; others, such as EACCES,
    // go back to the caller in errno.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = directory + "/.callora-sheets-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

std::shared_ptr<SpoolFile> SpoolFile::create(const std::string& directory, int& error) {
    const int fd = unnamedFile(directory);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::shared_ptr<SpoolFile>(new SpoolFile(fd));
}

std::shared_ptr<SpoolFile> SpoolFile::createAt(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::shared_ptr<SpoolFile>(new SpoolFile(fd));
}

std::shared_ptr<SpoolFile> SpoolFile::openAt(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        error = errno;
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<SpoolFile>(new SpoolFile(fd, static_cast<std::uint64_t>(status.st_size)));
}

bool SpoolFile::sync() {
    if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
    return error_ == 0;
}

std::shared_ptr<SpoolFile> SpoolFile::holding(const std::string& directory, std::string_view bytes) {
    int error = 0;
    std::shared_ptr<SpoolFile> file = create(directory, error);
    if (file &&
        (!file->write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) || !file->finish()))
        return nullptr;
    return file;
}

SpoolFile::~SpoolFile() {
    ::close(fd_);
}

bool SpoolFile::write(const unsigned char* data, std::size_t size) {
    if (error_ != 0) return false;
    if (gathered_.capacity() < kGather) gathered_.reserve(kGather);
    while (size > 0) {
        const std::size_t room = kGather - gathered_.size();
        const std::size_t now = size < room ? size : room;
        gathered_.insert(gathered_.end(), data, data + now);
        data += now;
        size -= now;
        // With 100 KiB gathered, a call with 200 KiB fills up with 156, writes 256 out and keeps
        // 44 for later.
        if (gathered_.size() == kGather && !flush()) return false;
    }
    return true;
}

bool SpoolFile::flush() {
    const unsigned char* data = gathered_.data();
    std::size_t left = gathered_.size();
    while (left > 0 && error_ == 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of 0 bytes sets no errno, and error_ must not stay 0 here.
            error_ = written == 0 ? EIO : errno;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
        size_ += static_cast<std::uint64_t>(written);
    }
    // Also after a failure, when the unwritten rest is dropped; the capacity stays for the next
    // round.
    gathered_.clear();
    return error_ == 0;
}

bool SpoolFile::finish() {
    const bool flushed = flush();
    std::vector<unsigned char>().swap(gathered_);  // a finished file keeps no buffer
    return flushed;
}

bool SpoolFile::forEachPiece(const std::function<bool(const char* data, std::size_t size)>& take) const {
    std::vector<char> piece(kPiece);
    for (std::uint64_t at = 0; at < size_;) {
        // pread leaves the file's write position alone, and a short read just moves `at` on by
        // less.
        const ssize_t got = ::pread(fd_, piece.data(), piece.size(), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The file ended before size_ bytes; errno would otherwise be stale.
            if (got == 0) errno = EIO;
            return false;
        }
        if (!take(piece.data(), static_cast<std::size_t>(got))) return false;
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::string SpoolFile::contents() const {
    std::string all;
    forEachPiece([&all](const char* data, std::size_t size) {
        all.append(data, size);
        return true;
    });
    return all;
}
