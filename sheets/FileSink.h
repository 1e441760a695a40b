// The PDF's bytes into a file or a pipe, in few large writes: the pieces the renderer hands on are
// gathered, and once `chunk` bytes have come together they go out in one call with the piece that
// filled the chunk; what is left goes out at flush().
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

class FileSink {
   public:
    static constexpr std::size_t kChunk = std::size_t{64} * 1024;

    // Writes into `fd`, which stays open and the caller's.
    explicit FileSink(int fd, std::size_t chunk = kChunk);

    // Takes the next bytes; false once a write has failed (nothing more is written then). Most
    // pieces are a few bytes (cairo hands on every number of a page on its own), so gathering one
    // is a copy and nothing more.
    bool write(const unsigned char* data, std::size_t size) {
        if (error_ == 0 && size < chunk_ - used_) {
            std::memcpy(gathered_.data() + used_, data, size);
            used_ += size;
            return true;
        }
        return writeFull(data, size);
    }
    // Writes out what has been gathered; false if any write has failed.
    bool flush();
    // The errno of the write that failed, or 0.
    int error() const { return error_; }
    // System calls that wrote (or tried to write) so far.
    std::size_t writeCalls() const { return writeCalls_; }

   private:
    bool writeFull(const unsigned char* data, std::size_t size);
    bool writeOut(const unsigned char* data, std::size_t size);

    int fd_;
    std::size_t chunk_;
    std::vector<unsigned char> gathered_;  // chunk_ bytes, of which the first used_ are gathered
    std::size_t used_ = 0;
    int error_ = 0;
    std::size_t writeCalls_ = 0;
};
