#include "Log.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace hall::log {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024UL;

// The log's state lives as long as the process: its writer thread is never joined (it may wait on
// a standard error that takes nothing), so nothing of it may be destroyed at exit.
struct Shared {
    std::mutex mutex;  // everything here; never held while writing
    std::condition_variable changed;
    std::string buffer;
    std::size_t leftOut = 0;
    bool holding = false;
    bool writing = false;  // the writer has bytes in hand that are not written yet
    bool started = false;
};
Shared& shared = *new Shared;
std::mutex& mutex = shared.mutex;
std::condition_variable& changed = shared.changed;
std::string& buffer = shared.buffer;
std::size_t& leftOut = shared.leftOut;
bool& holding = shared.holding;
bool& writing = shared.writing;
bool& started = shared.started;

// The line that stands for the lines left out since the last one that fitted.
std::string leftOutNote() {
    return "callora-hall: (" + std::to_string(leftOut) + " lines left out: the log was full)\n";
}

void append(std::string_view text) {
    if (buffer.size() + text.size() > kBufferBytes) {
        ++leftOut;
        return;
    }
    if (leftOut > 0) {
        const std::string note = leftOutNote();
        if (buffer.size() + note.size() + text.size() > kBufferBytes) {
            ++leftOut;
            return;
        }
        buffer += note;
        leftOut = 0;
    }
    buffer += text;
}

// Writes `bytes` to standard error, a pipe's atomic amount at a time once it is writable, so that
// the write itself does not wait for a reader. false once standard error is gone.
bool writeOut(std::string_view bytes) {
    while (!bytes.empty()) {
        pollfd out{STDERR_FILENO, POLLOUT, 0};
        if (poll(&out, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if ((out.revents & (POLLERR | POLLNVAL)) != 0) return false;
        const std::size_t piece = std::min<std::size_t>(bytes.size(), PIPE_BUF);
        const ssize_t n = ::write(STDERR_FILENO, bytes.data(), piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void writer() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [] { return !holding && !buffer.empty(); });
        std::string out;
        out.swap(buffer);
        // Lines were left out after these (the buffer was full): their count goes out with them,
        // not only once another line comes.
        if (leftOut > 0) {
            out += leftOutNote();
            leftOut = 0;
        }
        writing = true;
        lock.unlock();
        const bool written = writeOut(out);
        lock.lock();
        writing = false;
        changed.notify_all();
        if (!written) {
            // Standard error is gone: what comes later is dropped as it comes.
            holding = true;
            buffer.clear();
        }
    }
}

}  // namespace

void start() {
    const std::lock_guard lock(mutex);
    if (started) return;
    started = true;
    std::thread(writer).detach();
}

void line(std::string_view text) {
    std::string out = "callora-hall: ";
    out += text;
    out += '\n';
    {
        const std::lock_guard lock(mutex);
        append(out);
    }
    changed.notify_all();
}

void holdWhileOnTerminal() {
    const std::lock_guard lock(mutex);
    holding = isatty(STDERR_FILENO) != 0;
}

void release() {
    {
        const std::lock_guard lock(mutex);
        holding = false;
    }
    changed.notify_all();
}

void flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (leftOut > 0) append("");
    changed.notify_all();
    changed.wait_for(lock, timeout, [] { return (buffer.empty() || holding) && !writing; });
}

std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The limit counts bytes read, not written: with 2, "abc" gives "ab..." and "ab" stays
        // whole.
        if (i == limit) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped as well, so a \x in the result can only come from an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace hall::log
