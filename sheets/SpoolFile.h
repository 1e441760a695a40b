// A job's PDF on disk while it is drawn and until it is delivered: a file without a name (or that
// loses it at once), which goes away with the last user of the job, or a named one, which stays.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class SpoolFile {
   public:
    // A new empty file in `directory`; nothing, with `error` set to the system's reason, when none
    // can be made there.
    static std::shared_ptr<SpoolFile> create(const std::string& directory, int& error);
    // A new empty file at `path`, which must not be there yet.
    static std::shared_ptr<SpoolFile> createAt(const std::string& path, int& error);
    // The file at `path` as it is, to be read.
    static std::shared_ptr<SpoolFile> openAt(const std::string& path, int& error);
    // A file holding `bytes`, for the tests; nothing when it cannot be made.
    static std::shared_ptr<SpoolFile> holding(const std::string& directory, std::string_view bytes);

    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Appends bytes, gathered into large writes. Returns false once a write has failed.
    bool write(const unsigned char* data, std::size_t size);
    // Writes out what is gathered. Returns false if any write failed.
    bool finish();
    // Has the system write the file to its disk. Returns false, with error() set, if it cannot.
    bool sync();
    // The system's reason of the first failed write; 0 while none failed.
    int error() const { return error_; }
    std::uint64_t size() const { return size_; }

    // Hands the whole file to `take` in pieces of up to 64 KiB, in order; stops early and returns
    // false when `take` does or a read fails (errno then says why).
    bool forEachPiece(const std::function<bool(const char* data, std::size_t size)>& take) const;
    // The whole file (for the tests).
    std::string contents() const;

   private:
    explicit SpoolFile(int fd, std::uint64_t size = 0) : fd_(fd), size_(size) {}
    bool flush();

    int fd_;
    std::vector<unsigned char> gathered_;
    std::uint64_t size_ = 0;
    int error_ = 0;
};
