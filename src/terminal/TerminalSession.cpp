#include "terminal/TerminalSession.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/Keys.h"
#include "cp437/Cp437.h"
#include "services/Signals.h"
#include "terminal/TerminalType.h"

namespace {

// The most an update writes for one cell of the window: a cursor move, every attribute and both
// colours set afresh, and the cell's glyph.
constexpr std::size_t kMostBytesPerCell = 64;

// The key sequences the terminal description names, for what the decoder's own table of common
// sequences does not know.
std::vector<KeyDecoder::Sequence> terminalKeySequences() {
    using keys::extended;
    // clang-format off
    std::vector<std::pair<std::string, std::string>> named = {
        {"khome", extended(keys::Home)},     {"kend", extended(keys::End)},
        {"kfnd", extended(keys::Home)},      {"kslt", extended(keys::End)},
        {"kcuu1", extended(keys::Up)},       {"kcud1", extended(keys::Down)},
        {"kcub1", extended(keys::Left)},     {"kcuf1", extended(keys::Right)},
        {"kpp", extended(keys::PageUp)},     {"knp", extended(keys::PageDown)},
        {"kich1", extended(keys::Insert)},   {"kdch1", extended(keys::Delete)},
        {"ka1", extended(keys::Home)},       {"ka3", extended(keys::PageUp)},
        {"kb2", extended(keys::Centre)},     {"kc1", extended(keys::End)},
        {"kc3", extended(keys::PageDown)},   {"kcbt", extended(keys::ShiftTab)},
        {"kent", keys::character(keys::kEnter)},
        // The same keys with Shift, which the PC reports as without it.
        {"kHOM", extended(keys::Home)},      {"kEND", extended(keys::End)},
        {"kLFT", extended(keys::Left)},      {"kRIT", extended(keys::Right)},
        {"kPRV", extended(keys::PageUp)},    {"kNXT", extended(keys::PageDown)},
        {"kIC", extended(keys::Insert)},     {"kDC", extended(keys::Delete)},
    };
    // clang-format on
    // kf1 to kf12 alone, kf13 to kf24 with Shift, kf25 to kf36 with Ctrl, kf49 to kf60 with Alt.
    for (int n = 1; n <= 12; ++n) {
        for (const auto& [offset, held] : {std::pair{0, keys::Alone}, std::pair{12, keys::WithShift},
                                           std::pair{24, keys::WithCtrl}, std::pair{48, keys::WithAlt}})
            named.emplace_back("kf" + std::to_string(n + offset), extended(keys::functionScan(n, held)));
    }
    std::vector<KeyDecoder::Sequence> sequences;
    for (const auto& [name, key] : named) {
        if (const char* bytes = rawCapability(name.c_str())) sequences.push_back({bytes, key});
    }
    return sequences;
}

// The program's modes: every key as it is typed (Ctrl+C, Ctrl+Z, Ctrl+S and Ctrl+Q among them,
// and CR as CR), without echo; every byte written as it is (a line feed in a capability string is a
// line feed, not CR LF).
termios programModes(const termios& found) {
    termios modes = found;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

// The time bytes arrive at, for the key decoder: the kernel's monotonic clock, asked directly.
// Key timing is a matter of the link to the terminal; a time faker preloaded to set the date (as
// the tests do) stops the C library's clocks, and must not stop this one.
KeyDecoder::Time keyTime() {
    timespec now{};
    if (syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now) != 0) return KeyDecoder::Clock::now();
    return KeyDecoder::Time(std::chrono::duration_cast<KeyDecoder::Clock::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

// The terminal's output without blocking, for as long as this lives: a write takes what the
// terminal takes at once, and the wait for room is a poll that a signal's wake-up ends.
class NonBlockingOutput {
   public:
    NonBlockingOutput() : flags_(fcntl(STDOUT_FILENO, F_GETFL)) {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) fcntl(STDOUT_FILENO, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~NonBlockingOutput() {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) fcntl(STDOUT_FILENO, F_SETFL, flags_);
    }
    NonBlockingOutput(const NonBlockingOutput&) = delete;
    NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

   private:
    int flags_;
};

// The terminal of the standard output opened once more, for writing without blocking: an open
// file description of the program's own, so the one it shares with the shell (and with whatever
// runs after it) is never switched to non-blocking, and a write needs no fcntl before and after it.
// -1 where the terminal cannot be opened so; the updates then switch the shared one for each write.
int openOwnOutput() {
    struct stat standard {};
    if (fstat(STDOUT_FILENO, &standard) != 0 || !S_ISCHR(standard.st_mode)) return -1;
    const char* name = ttyname(STDOUT_FILENO);
    if (name == nullptr) return -1;
    const int fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat own {};
    // The same terminal, not another device that has taken its name since.
    if (fstat(fd, &own) != 0 || own.st_rdev != standard.st_rdev) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sleeps until the terminal (`output`) takes output again, a signal wakes the program, or
// `timeoutMs` has passed (-1: no limit).
void waitForRoom(int timeoutMs = -1, int output = STDOUT_FILENO) {
    pollfd fds[2] = {{output, POLLOUT, 0}, {signals::wakeFd(), POLLIN, 0}};
    if (poll(fds, signals::wakeFd() >= 0 ? 2 : 1, timeoutMs) > 0 && (fds[1].revents & POLLIN) != 0)
        signals::drainWakeups();  // what woke it stays noted (takeResize, terminationPending)
}

// The longest a give-back on a stop or a signal waits for a terminal that takes nothing.
constexpr std::chrono::milliseconds kMostGiveBackWait{1000};

}  // namespace

// --- the list of changes ----------------------------------------------------------------------

void TerminalChanges::setModes(const termios& found, const termios& program) {
    found_ = found;
    program_ = program;
}

void TerminalChanges::push(std::string_view name, std::string apply, std::string undo, Kind kind) {
    for (Change& change : changes_) {
        if (change.name == name) {
            change = Change{std::string(name), std::move(apply), std::move(undo), kind};
            return;
        }
    }
    changes_.push_back(Change{std::string(name), std::move(apply), std::move(undo), kind});
}

bool TerminalChanges::has(std::string_view name) const {
    return std::any_of(changes_.begin(), changes_.end(), [&](const Change& c) { return c.name == name; });
}

std::string TerminalChanges::undoBytes() const {
    std::string bytes;
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) bytes += change->undo;
    return bytes;
}

std::string TerminalChanges::applyBytes() const {
    std::string bytes;
    for (const Change& change : changes_)
        if (change.kind == Kind::Lasting) bytes += change.apply;
    return bytes;
}

void TerminalChanges::dropChangesByUpdates() {
    std::erase_if(changes_, [](const Change& c) { return c.kind == Kind::ByUpdates; });
}

// --- the session ------------------------------------------------------------------------------

TerminalSession::TerminalSession() {
    if (auto reason = unusableTerminalType()) throw TerminalFailure{*reason};
    try {
        setUp();
    } catch (...) {
        giveBackOnSignal();
        throw;
    }
}

TerminalSession::~TerminalSession() {
    giveBackOnSignal();
    if (output_ >= 0) ::close(output_);
}

void TerminalSession::setUp() {
    signals::install();

    // The screen's glyphs need a UTF-8 locale; fall back to C.UTF-8 where the user's is not one.
    std::setlocale(LC_ALL, "");
    const bool utf8Locale = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!utf8Locale) std::setlocale(LC_CTYPE, "C.UTF-8");

    if (!loadTerminalDescription()) throw TerminalFailure{"the terminal cannot be set up"};
    termios found{};
    if (tcgetattr(STDIN_FILENO, &found) != 0) throw TerminalFailure{"the terminal's modes cannot be read"};
    outputFlags_ = fcntl(STDOUT_FILENO, F_GETFL);
    if (output_ < 0) output_ = openOwnOutput();
    changes_.setModes(found, programModes(found));
    active_ = true;
    armCrashRestore();
    if (tcsetattr(STDIN_FILENO, TCSANOW, &changes_.programModes()) != 0)
        throw TerminalFailure{"the terminal's modes cannot be set"};

    // A terminal whose keys begin with C1 controls as single bytes (xterm-8bit, vt220-8bit), or one
    // in a locale that is not UTF-8, sends 0x80 to 0x9F as those controls, not as parts of UTF-8.
    const std::vector<KeyDecoder::Sequence> sequences = terminalKeySequences();
    const bool eightBitControls =
        !utf8Locale ||
        std::any_of(sequences.begin(), sequences.end(), [](const KeyDecoder::Sequence& sequence) {
            const auto first =
                sequence.bytes.empty() ? 0 : static_cast<unsigned char>(sequence.bytes.front());
            return first >= 0x80 && first <= 0x9F;
        });
    decoder_ = KeyDecoder(sequences, eightBitControls);
    TerminalStrings strings = TerminalStrings::fromTerminfo();
    // Line feed and carriage return are relative moves only where the line leaves them alone.
    const tcflag_t output = changes_.programModes().c_oflag;
    strings.plainLineControls =
        (output & OPOST) == 0 || (output & static_cast<tcflag_t>(ONLCR | OCRNL | ONOCR | ONLRET)) == 0;
    writer_ = FrameWriter(std::move(strings));
    takeWindowSize();

    // Each change is on the list before its bytes go out, so that a signal or a crash while they
    // do undoes it.
    struct Step {
        const char* name;
        const char* apply;  // nullptr: nothing to write now (the updates write it)
        const char* undo;
    };
    constexpr Step kSteps[] = {
        {"alternate screen", "smcup", "rmcup"},
        {"keypad transmit", "smkx", "rmkx"},
        {"cursor hidden", "civis", "cnorm"},
        {"colours and attributes", nullptr, "sgr0"},
    };
    std::string bytes;
    for (const Step& step : kSteps) {
        std::string apply = step.apply != nullptr ? capabilityString(step.apply) : std::string();
        std::string undo = capabilityString(step.undo);
        if (apply.empty() && undo.empty()) continue;
        bytes += apply;
        changes_.push(step.name, std::move(apply), std::move(undo), TerminalChanges::Kind::Lasting);
    }
    armCrashRestore();
    sendOutsideUpdates(bytes, Waiting::UntilTaken);
}

std::string TerminalSession::cursorShapeReset() {
    const std::string set = capabilityString("Ss");
    if (set.empty()) return {};
    // DECSCUSR 0 is the shape the terminal was set up with; the description's own reset is often
    // a fixed shape instead.
    if (set == "\x1b[%p1%d q") return "\x1b[0 q";
    return capabilityString("Se");
}

void TerminalSession::armCrashRestore() {
    signals::setCrashRestore(changes_.undoBytes(), STDOUT_FILENO, &changes_.foundModes(), outputFlags_);
}

void TerminalSession::giveBack(Waiting waiting) {
    sendOutsideUpdates(changes_.undoBytes(), waiting);
    tcsetattr(STDIN_FILENO, TCSANOW, &changes_.foundModes());
    // What updates changed comes back with them: the cursor's shape, the whole screen.
    changes_.dropChangesByUpdates();
    writer_.forgetCursorShape();
    writer_.invalidate();
    doubledRowsUndone_ = 0;
    armCrashRestore();
}

void TerminalSession::giveBackForGood(Waiting waiting) {
    if (!active_) return;
    active_ = false;
    if (!givenBack_) giveBack(waiting);
    signals::restoreDefaults();
}

void TerminalSession::giveBackOnSignal() {
    giveBackForGood(Waiting::ForSignal);
}

void TerminalSession::giveBackAtEnd(std::string_view stopMessage) {
    if (!active_) return;
    giveBackForGood(Waiting::UntilTaken);
    // A signal that ended the run meanwhile ends it now, with nothing more written.
    if (const int sig = signals::terminationPending()) throw SignalReceived{sig};
    keepLastScreen(stopMessage);
}

void TerminalSession::giveBackForStop() {
    if (!active_ || givenBack_) return;
    giveBack(Waiting::ForStop);
    givenBack_ = true;
}

void TerminalSession::takeBack() {
    if (!active_) return;
    // After a stop it was not told of (SIGSTOP), whatever ran meanwhile may have changed anything,
    // and the terminal still holds the program's changes (a second alternate screen taken on top
    // of the first would keep the wrong cursor to go back to): every change is undone first. Then
    // every lasting change is made again, and the whole screen drawn.
    if (!givenBack_) giveBack(Waiting::UntilTaken);
    givenBack_ = false;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &changes_.programModes()) != 0)
        throw TerminalFailure{"the terminal's modes cannot be set"};
    writer_.forgetCursorShape();
    writer_.invalidate();
    send(changes_.applyBytes());
    takeWindowSize();
    if (haveScreen_) draw();
}

void TerminalSession::takeWindowSize() {
    winsize reported{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &reported) != 0) reported = {};
    reported_ = window::known({reported.ws_row, reported.ws_col}, reported_);
    const window::Size size = window::usable(reported_);
    if (size == size_) return;
    try {
        frame_.reserve(static_cast<std::size_t>(size.rows) * static_cast<std::size_t>(size.columns) *
                       kMostBytesPerCell);
    } catch (const std::bad_alloc&) {
        char message[96];
        std::snprintf(message, sizeof message,
                      "the terminal's new size, %d by %d, cannot be used: out of memory", reported_.columns,
                      reported_.rows);
        throw TerminalFailure{message};
    }
    size_ = size;
}

int TerminalSession::keptRows() const {
    if (!haveScreen_) return 0;
    int rows = last_.cursorRow - 1;
    for (int row = rows + 1; row <= Screen::kRows; ++row)
        if (last_.rowText(row).find_first_not_of(' ') != std::string::npos) rows = row;
    return rows;
}

void TerminalSession::keepLastScreen(std::string_view stopMessage) {
    const int rows = keptRows();
    std::string kept;
    for (int row = 1; row <= rows; ++row) kept += last_.rowText(row);
    if (capabilityString("rmcup").empty()) {
        // A terminal without a second screen still shows the last one: the cursor goes below it.
        const std::string move = filledCapability(capabilityString("cup"), std::min(rows, size_.rows - 1), 0);
        std::fputs(move.c_str(), stdout);
    } else {
        for (int row = 1; row <= rows; ++row) {
            std::string text = last_.rowText(row);
            text.erase(text.find_last_not_of(' ') + 1);
            std::fputs((cp437::toUtf8(text) + "\n").c_str(), stdout);
        }
    }
    std::fflush(stdout);
    if (!stopMessage.empty() && kept.find(stopMessage) == std::string::npos)
        std::fputs((cp437::toUtf8(stopMessage) + "\n").c_str(), stderr);
}

void TerminalSession::drawTooSmall() {
    std::string text;
    for (const std::string& line : window::tooSmallLines(reported_, size_, last_.width)) text += line + '\n';
    frame_.clear();
    writer_.message(text, frame_);
    noteDoubledRows();
    send(frame_);
}

void TerminalSession::noteDoubledRows() {
    if (writer_.doubledRows() == doubledRowsUndone_) return;
    changes_.push("single-width rows", {}, writer_.singleWidthUndo(), TerminalChanges::Kind::ByUpdates);
    doubledRowsUndone_ = writer_.doubledRows();
    armCrashRestore();
}

void TerminalSession::draw() {
    if (signals::takeResize()) {
        takeWindowSize();
        writer_.invalidate();
    }
    if (!window::holds(size_, last_.width)) {
        drawTooSmall();
        return;
    }
    frame_.clear();
    writer_.frame(last_, size_.rows, size_.columns, frame_);
    // The first update that shapes the cursor leaves the terminal a change to undo. On the list
    // before the bytes go out, as every change.
    if (writer_.cursorShaped() && !changes_.has("cursor shape")) {
        changes_.push("cursor shape", {}, cursorShapeReset(), TerminalChanges::Kind::ByUpdates);
        armCrashRestore();
    }
    // Rows made double width, or single width again: what gives them back changes with them.
    noteDoubledRows();
    if (!frame_.empty()) send(frame_);  // an unchanged screen costs no system call
}

void TerminalSession::send(std::string_view bytes) {
    // The whole update in one write, so that no half-drawn frame is ever seen; only a terminal
    // that takes less at once (a slow link, a full pty) gets the rest in further writes.
    std::optional<NonBlockingOutput> nonBlocking;
    if (output_ < 0) nonBlocking.emplace();
    const int out = output_ >= 0 ? output_ : STDOUT_FILENO;
    while (!bytes.empty()) {
        const ssize_t n = ::write(out, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            // A terminal that takes nothing holds no signal up: the rest of the update is dropped
            // (the run loop ends the run or stops the process next), and the whole screen is drawn
            // again when there is one to draw.
            if (signals::terminationPending() != 0 || signals::stopPending()) {
                writer_.invalidate();
                return;
            }
            waitForRoom(-1, out);
        } else if (n < 0 && errno != EINTR) {
            throw SignalReceived{SIGHUP};  // the terminal has gone away
        }
    }
}

void TerminalSession::sendOutsideUpdates(std::string_view bytes, Waiting waiting) {
    const NonBlockingOutput nonBlocking;
    std::optional<KeyDecoder::Time> until;  // read once the terminal takes nothing
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            // A terminal that has stopped reading keeps the rest after a second; a signal that
            // ends the run stops the wait for it sooner, except the wait of that signal's own
            // give-back.
            if (waiting != Waiting::ForSignal && signals::terminationPending() != 0) return;
            if (waiting == Waiting::UntilTaken) {
                waitForRoom();
                continue;
            }
            const KeyDecoder::Time now = keyTime();
            if (!until) until = now + kMostGiveBackWait;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
            if (left <= 0) return;
            waitForRoom(static_cast<int>(left));
        } else if (n < 0 && errno != EINTR) {
            return;  // a terminal that has gone away takes nothing more
        }
    }
}

void TerminalSession::show(const Screen& screen) {
    last_.assignChanged(screen);
    haveScreen_ = true;
    draw();
}

std::optional<KeyDecoder::Time> TerminalSession::readTerminal(short revents) {
    if (revents < 0) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        while (poll(&input, 1, 0) < 0) {
            if (errno != EINTR) throw SignalReceived{SIGHUP};
        }
        revents = input.revents;
    }
    if (revents == 0) return std::nullopt;
    if (!(revents & POLLIN)) throw SignalReceived{SIGHUP};  // POLLHUP, POLLERR or POLLNVAL alone
    char bytes[512];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n > 0) {
        const KeyDecoder::Time at = keyTime();
        decoder_.add(std::string_view(bytes, static_cast<std::size_t>(n)), at);
        return at;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) throw SignalReceived{SIGHUP};
    return std::nullopt;
}

std::string TerminalSession::readKey() {
    if (auto key = decoder_.next()) return *std::move(key);
    // The terminal's type-ahead stays with the terminal until the keys read before it are taken.
    // The clock is asked only where a key waits for its time to run out.
    if (const auto read = readTerminal())
        decoder_.advance(*read);
    else if (decoder_.deadline())
        decoder_.advance(keyTime());
    return decoder_.next().value_or(std::string());
}

void TerminalSession::waitForInput() {
    // What a signal asked for, noted before the wait, is the run loop's to act on first; a resize
    // noted while an update was going out is taken up by the next show().
    if (signals::terminationPending() != 0 || signals::stopPending() || signals::continuePending() ||
        signals::resizePending())
        return;
    // Sleep until the terminal sends something or a signal arrives; while a key is unfinished
    // (a lone Esc, a sequence or a character cut short), until its wait runs out.
    int timeout = -1;
    if (const auto due = decoder_.deadline()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - keyTime());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals::wakeFd(), POLLIN, 0}};
    const int ready = poll(fds, signals::wakeFd() >= 0 ? 2 : 1, timeout);
    // The wake-up pipe is read only when a signal has written to it (or may have: poll was cut short).
    if (ready < 0 || (ready > 0 && fds[1].revents != 0)) signals::drainWakeups();
    // The bytes are read as they arrive, so that each batch has the time it came (poll has said
    // they are there). A terminal that has gone away is found here too: its read sees the end.
    if (ready > 0 && fds[0].revents != 0) readTerminal(fds[0].revents);
    // A resize is taken up by the next show(), which the key wait makes before it sleeps again.
}

void TerminalSession::bell() {
    std::string ring = capabilityString("bel");
    if (ring.empty()) ring = capabilityString("flash");
    send(ring);
}

void TerminalSession::pause(std::chrono::milliseconds duration) {
    timespec left{static_cast<time_t>(duration.count() / 1000),
                  static_cast<long>((duration.count() % 1000) * 1000000)};
    // A signal that ends the run or asks for a stop cuts the pause short: the run loop acts on it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        if (signals::terminationPending() != 0 || signals::stopPending()) return;
    }
}
