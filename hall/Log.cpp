/*
 * Builds prefixed lines and either writes them at once or queues them while holding is on. One
 * mutex guards the flag, the queue and the count of dropped lines, so threads cannot mix their
 * lines or overtake those being released.
 */
#include "Log.h"

#include <unistd.h>

#include <deque>
#include <mutex>

namespace hall::log {

namespace {

constexpr std::size_t kHeldLines = 500;

std::mutex mutex;
bool holding = false;
std::deque<std::string> held;
std::size_t leftOut = 0;

// Callers hold the mutex, which keeps a line in one piece even when it takes several writes.
void write(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) return;  // standard error is gone: the line is lost, nothing else
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void line(std::string_view text) {
    std::string out = "callora-hall: ";
    out += text;
    out += '\n';
    const std::lock_guard lock(mutex);
    if (!holding) {
        write(out);
        return;
    }
    held.push_back(std::move(out));
    if (held.size() > kHeldLines) {
        // The oldest line goes, and is counted so that release can report the gap.
        held.pop_front();
        ++leftOut;
    }
}

void holdWhileOnTerminal() {
    const std::lock_guard lock(mutex);
    holding = isatty(STDERR_FILENO) != 0;
}

void release() {
    const std::lock_guard lock(mutex);
    holding = false;
    if (leftOut > 0) write("callora-hall: (" + std::to_string(leftOut) + " earlier lines left out)\n");
    for (const std::string& text : held) write(text);
    held.clear();
    leftOut = 0;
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
