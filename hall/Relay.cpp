#include "Relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "Log.h"

extern "C" {
#include <vterm.h>
}

namespace hall {

namespace {

using Clock = std::chrono::steady_clock;

// The output goes into the screen this long after it was passed on; the board is read then, and once
// more when the caller's output has paused this long (one update can reach the terminal in more
// than one piece), or at the latest this long after it started to change.
constexpr int kFeedDelayMillis = 1;
constexpr int kSettleMillis = 2;
constexpr auto kLongestUnread = std::chrono::milliseconds(20);
// Keys waiting for the caller to take them: no more is read from the operator beyond this.
constexpr std::size_t kMaxPendingKeys = 64 * 1024UL;

sigset_t relayedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD}) sigaddset(&set, sig);
    return set;
}

winsize operatorSize() {
    winsize size{};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        size = winsize{};
        size.ws_row = 25;
        size.ws_col = 80;
    }
    return size;
}

// Writes all of `bytes` to a descriptor that may be non-blocking; false when it fails.
bool writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

void discardOutput(const char* /*bytes*/, std::size_t /*length*/, void* /*user*/) {}

// The operator's terminal modes, raw while the relay runs.
class RawMode {
   public:
    RawMode() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        cfmakeraw(&raw);
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawMode() {
        if (active_) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

   private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

struct Relay::Screen {
    Screen(int rows, int cols) : vt(vterm_new(rows, cols)) {
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, &discardOutput, nullptr);
        screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~Screen() { vterm_free(vt); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(const char* bytes, std::size_t length) const { vterm_input_write(vt, bytes, length); }
    void resize(int rows, int cols) const { vterm_set_size(vt, rows, cols); }

    ScreenPicture picture() const {
        ScreenPicture picture;
        int rows = 0;
        int cols = 0;
        vterm_get_size(vt, &rows, &cols);
        for (int row = 1; row <= std::min(rows, kBoardRows); ++row) {
            for (int col = 1; col <= std::min(cols, kBoardColumns); ++col) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &cell);
                const std::uint32_t c = cell.chars[0];
                picture.set(row, col,
                            c == 0 || c == static_cast<std::uint32_t>(-1) ? U' ' : static_cast<char32_t>(c));
            }
        }
        return picture;
    }

    VTerm* vt;
    VTermScreen* screen;
};

void Relay::blockSignals() {
    const sigset_t set = relayedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<Relay> Relay::start(const std::vector<std::string>& command, std::string& error) {
    std::unique_ptr<Relay> relay(new Relay);
    const sigset_t set = relayedSignals();
    relay->signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (relay->signals_ < 0) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return nullptr;
    }
    winsize size = operatorSize();
    termios modes{};
    const bool onTerminal = tcgetattr(STDIN_FILENO, &modes) == 0;
    int slave = -1;
    if (openpty(&relay->master_, &slave, nullptr, onTerminal ? &modes : nullptr, &size) != 0) {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    fcntl(relay->master_, F_SETFD, FD_CLOEXEC);
    relay->screen_ = std::make_unique<Screen>(size.ws_row, size.ws_col);

    std::vector<char*> argv;
    std::vector<std::string> words = command;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        close(slave);
        return nullptr;
    }
    relay->child_ = fork();
    if (relay->child_ < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(slave);
        return nullptr;
    }
    if (relay->child_ == 0) {
        close(report[0]);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD, SIGPIPE}) std::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        if (slave > STDERR_FILENO) close(slave);
        execvp(argv[0], argv.data());
        const int failure = errno;
        [[maybe_unused]] const auto n = write(report[1], &failure, sizeof failure);
        _exit(127);
    }
    close(slave);
    close(report[1]);
    int failure = 0;
    ssize_t n = 0;
    do {
        n = read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        error = "cannot run " + log::printable(command[0]) + ": " + std::strerror(failure);
        waitpid(relay->child_, nullptr, 0);
        relay->child_ = -1;
        return nullptr;
    }
    fcntl(relay->master_, F_SETFL, fcntl(relay->master_, F_GETFL) | O_NONBLOCK);
    return relay;
}

Relay::~Relay() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (signals_ >= 0) close(signals_);
}

void Relay::resizeToOperator() {
    const winsize size = operatorSize();
    ioctl(master_, TIOCSWINSZ, &size);
    screen_->resize(size.ws_row, size.ws_col);
}

// Reads what the caller has written and passes it on, keeping it for the screen; false once the
// caller's side of the terminal is closed. One read and one write for each piece: a read that did
// not fill the buffer took all there was, and the next piece wakes the relay again.
bool Relay::relayOutput() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            const auto length = static_cast<std::size_t>(n);
            if (!operatorGone_ && !writeAll(STDOUT_FILENO, buffer, length)) operatorGone_ = true;
            unfed_.emplace_back(buffer, length);
            if (length < sizeof buffer) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;  // EIO: no one is left on the caller's side
    }
}

// The board is read after every piece of output as it came, so that no screen is missed however soon
// the next follows; and again once the output has settled.
void Relay::feedScreen(const std::function<void(const HallState&)>& changed) {
    for (const std::string& piece : unfed_) {
        screen_->feed(piece.data(), piece.size());
        readBoard(changed, false);
    }
    unfed_.clear();
}

void Relay::readBoard(const std::function<void(const HallState&)>& changed, bool settled) {
    if (tracker_.update(hall::readBoard(screen_->picture()), settled)) changed(tracker_.state());
}

int Relay::run(const std::function<void(const HallState&)>& changed) {
    const RawMode raw;
    std::string keys;  // read from the operator, not yet taken by the caller
    bool operatorOpen = true;
    bool callerOpen = true;
    bool unread = false;  // output played into the screen since the board was last read settled
    Clock::time_point unreadSince{};
    Clock::time_point unfedSince{};
    bool keySent = false;  // in the last round of the loop
    int status = -1;

    while (status < 0 || callerOpen) {
        pollfd fds[3] = {{signals_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        if (callerOpen) {
            fds[1].fd = master_;
            fds[1].events = static_cast<short>(POLLIN | (keys.empty() ? 0 : POLLOUT));
        }
        if (operatorOpen && keys.size() < kMaxPendingKeys && callerOpen) {
            fds[2].fd = STDIN_FILENO;
            fds[2].events = POLLIN;
        }
        // The caller's output goes into the screen a moment after it has been passed on, once the
        // relay would wait anyway: the operator's terminal has it first, and the kernel's work of
        // passing it on is not kept waiting for a CPU by the work of the screen.
        // Right after a key has gone to the caller its answer is on its way: the screen's work
        // waits for the relay's next pause however long it has waited already.
        int timeout = -1;
        if (!unfed_.empty()) {
            timeout = !keySent && Clock::now() - unfedSince >= kLongestUnread ? 0 : kFeedDelayMillis;
        } else if (unread) {
            timeout = !keySent && Clock::now() - unreadSince >= kLongestUnread ? 0 : kSettleMillis;
        }
        keySent = false;
        // The caller has ended but its terminal is still held open (by a process it left behind):
        // what it wrote last is read for a moment, then the relay ends.
        if (status >= 0 && callerOpen) timeout = timeout < 0 ? 200 : std::min(timeout, 200);
        const int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready == 0) {
            if (!unfed_.empty()) {
                feedScreen(changed);
                if (!unread) unreadSince = Clock::now();
                unread = true;
                continue;
            }
            if (unread) {
                readBoard(changed, true);
                unread = false;
                continue;
            }
            if (status >= 0) break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int sig = static_cast<int>(info.ssi_signo);
                if (sig == SIGWINCH) {
                    resizeToOperator();
                } else if (sig == SIGCHLD) {
                    int wstatus = 0;
                    if (child_ > 0 && waitpid(child_, &wstatus, WNOHANG) == child_) {
                        child_ = -1;
                        status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                    }
                } else if (child_ > 0) {
                    kill(child_, sig);
                }
            }
        }
        if (fds[1].revents & POLLOUT) {
            const ssize_t n = write(master_, keys.data(), keys.size());
            if (n > 0) keys.erase(0, static_cast<std::size_t>(n));
            keySent = true;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const bool hadUnfed = !unfed_.empty();
            const bool open = relayOutput();
            if (!hadUnfed && !unfed_.empty()) unfedSince = Clock::now();
            if (!open) {
                callerOpen = false;
                keys.clear();
            }
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                keys.append(buffer, static_cast<std::size_t>(n));
                const ssize_t taken = write(master_, keys.data(), keys.size());
                if (taken > 0) keys.erase(0, static_cast<std::size_t>(taken));
                keySent = true;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                operatorOpen = false;  // no more keys; the caller goes on until it ends
            }
        }
        // Output that does not pause goes into the screen now and then all the same, once what
        // came this time has been passed on.
        if (!keySent && !unfed_.empty() && Clock::now() - unfedSince >= kLongestUnread) {
            feedScreen(changed);
            if (!unread) unreadSince = Clock::now();
            unread = true;
        }
    }
    if (!unfed_.empty()) feedScreen(changed);
    readBoard(changed, true);
    return status < 0 ? 1 : status;
}

}  // namespace hall
