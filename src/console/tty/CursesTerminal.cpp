#define NCURSES_WIDECHAR 1
#include "console/tty/CursesTerminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/Cp437.h"
#include "console/Keys.h"
#include "console/Signals.h"
#include "console/tty/TerminalType.h"

namespace {

termios gStartModes{};

// A terminal capability string, or nullptr where the terminal has none.
const char* capability(const char* name) {
    const char* s = tigetstr(name);
    // tigetstr answers (char*)-1 for a name that is not a string capability.
    if (s == nullptr || reinterpret_cast<std::intptr_t>(s) == -1) return nullptr;
    return s;
}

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
        if (const char* bytes = capability(name.c_str())) sequences.push_back({bytes, key});
    }
    return sequences;
}

// Throws the failure `what` when a curses call that must succeed has not.
void check(int result, const char* what) {
    if (result == ERR) throw TerminalFailure{what};
}

}  // namespace

CursesTerminal::CursesTerminal() {
    if (auto reason = unusableTerminalType()) throw TerminalFailure{*reason};
    try {
        setUp();
    } catch (...) {
        restore();
        throw;
    }
}

void CursesTerminal::setUp() {
    signals::install();
    tcgetattr(STDIN_FILENO, &gStartModes);

    // The screen's glyphs need a UTF-8 locale; fall back to C.UTF-8 where the user's is not one.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    // The window's size comes from the terminal alone (takeWindowSize), never from LINES or COLUMNS.
    use_env(FALSE);
    if (newterm(std::getenv("TERM"), stdout, stdin) == nullptr)
        throw TerminalFailure{"the terminal cannot be set up"};
    active_ = true;
    check(raw(), "the terminal's modes cannot be set");
    check(noecho(), "the terminal's modes cannot be set");
    check(nonl(), "the terminal's modes cannot be set");
    // The terminal sends the cursor keys and the keypad's as sequences, which the decoder reads.
    check(keypad(stdscr, TRUE), "the terminal's keys cannot be set up");
    decoder_ = KeyDecoder(terminalKeySequences());
    check(nodelay(stdscr, TRUE), "the terminal's keys cannot be set up");
    curs_set(0);  // a terminal that cannot hide its cursor shows it
    // The program draws every update itself; curses only starts the terminal's screen here (and
    // again after a stop), leaving it empty, with everything it has to send sent.
    TerminalStrings strings = TerminalStrings::fromTerminfo();
    termios output{};
    if (tcgetattr(STDOUT_FILENO, &output) == 0 && (output.c_oflag & OPOST) != 0)
        strings.plainLineControls = (output.c_oflag & (ONLCR | OCRNL | ONOCR | ONLRET)) == 0;
    writer_ = FrameWriter(std::move(strings));

    reported_ = {LINES, COLS};
    size_ = reported_;
    takeWindowSize();
    check(refresh(), "the screen cannot be updated");
    armCrashRestore();
    signals::setStopHandling(this);
}

CursesTerminal::~CursesTerminal() {
    restore();
}

const char* CursesTerminal::cursorShapeReset() const {
    const char* set = capability("Ss");
    if (set == nullptr) return nullptr;
    // DECSCUSR 0 is the shape the terminal was set up with; the description's own reset is often
    // a fixed shape instead.
    if (std::string_view(set) == "\x1b[%p1%d q") return "\x1b[0 q";
    return capability("Se");
}

void CursesTerminal::armCrashRestore() {
    std::string undo;
    crashUndoesShape_ = writer_.cursorShaped();
    if (crashUndoesShape_)
        if (const char* reset = cursorShapeReset()) undo += reset;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        if (const char* s = capability(cap)) undo += s;
    }
    // Last, so that a long one is the only part cut short: no row is left double width, on the
    // screen the terminal shows after rmcup.
    crashDoubledRows_ = writer_.doubledRows();
    undo += writer_.singleWidthUndo();
    signals::setCrashRestore(undo.c_str(), STDOUT_FILENO, &gStartModes);
}

void CursesTerminal::restore() {
    if (!active_) return;
    active_ = false;
    signals::setStopHandling(nullptr);
    giveBackAttributes();
    curs_set(1);
    endwin();
    tcsetattr(STDIN_FILENO, TCSANOW, &gStartModes);
    signals::release();
    std::fflush(stdout);
}

void CursesTerminal::leaveForStop() {
    if (!active_) return;
    giveBackAttributes();
    armCrashRestore();
    endwin();
    tcsetattr(STDIN_FILENO, TCSANOW, &gStartModes);
}

void CursesTerminal::takeBack() {
    if (!active_) return;
    if (!isendwin()) {
        // Stopped without notice (SIGSTOP): whatever ran meanwhile may have changed the modes, the
        // keypad mode, the attributes and the cursor's visibility. Each goes back to what curses
        // takes it to be. After leaveForStop, the next update does all of this itself.
        check(reset_prog_mode(), "the terminal's modes cannot be set");
        for (const char* cap : {"sgr0", "smkx"}) {
            if (const char* s = capability(cap)) putp(s);
        }
        if (curs_set(1) == 1)
            if (const char* s = capability("cnorm")) putp(s);
    }
    writer_.invalidate();
    takeWindowSize();
    clearok(curscr, TRUE);
    check(refresh(), "the screen cannot be updated");
    if (haveScreen_) draw();
}

void CursesTerminal::giveBackAttributes() {
    // What the program's own updates changed and curses does not know of: the attributes and
    // colours, and the cursor's shape.
    std::string bytes;
    if (const char* off = capability("sgr0")) bytes += off;
    bytes += writer_.singleWidthUndo();
    if (writer_.cursorShaped())
        if (const char* reset = cursorShapeReset()) bytes += reset;
    writer_.forgetCursorShape();
    writer_.invalidate();
    try {
        send(bytes);
    } catch (const SignalReceived&) {
        // A terminal that has gone away takes nothing more.
    }
}

void CursesTerminal::takeWindowSize() {
    winsize reported{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &reported) != 0) reported = {};
    reported_ = window::known({reported.ws_row, reported.ws_col}, reported_);
    const window::Size size = window::usable(reported_);
    if (size == size_) return;
    if (resize_term(size.rows, size.columns) == ERR) {
        char message[96];
        std::snprintf(message, sizeof message,
                      "the terminal's new size, %d by %d, cannot be used: out of memory", reported_.columns,
                      reported_.rows);
        throw TerminalFailure{message};
    }
    size_ = size;
}

int CursesTerminal::keptRows() const {
    if (!haveScreen_) return 0;
    int rows = last_.cursorRow - 1;
    for (int row = rows + 1; row <= Screen::kRows; ++row)
        if (last_.rowText(row).find_first_not_of(' ') != std::string::npos) rows = row;
    return rows;
}

void CursesTerminal::finish(std::string_view stopMessage) {
    if (!active_) return;
    restore();
    keepLastScreen(stopMessage);
}

void CursesTerminal::keepLastScreen(std::string_view stopMessage) {
    const int rows = keptRows();
    std::string kept;
    for (int row = 1; row <= rows; ++row) kept += last_.rowText(row);
    if (capability("rmcup") == nullptr) {
        // A terminal without a second screen still shows the last one: the cursor goes below it.
        if (const char* cup = capability("cup"))
            if (const char* move = tiparm(cup, std::min(rows, size_.rows - 1), 0)) std::fputs(move, stdout);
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

void CursesTerminal::drawTooSmall() {
    std::string text;
    for (const std::string& line : window::tooSmallLines(reported_, size_, last_.width)) text += line + '\n';
    frame_.clear();
    writer_.message(text, frame_);
    send(frame_);
}

void CursesTerminal::draw() {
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
    send(frame_);
    // A crash after the first change of the cursor's shape has that to undo too.
    if ((writer_.cursorShaped() && !crashUndoesShape_) || writer_.doubledRows() != crashDoubledRows_)
        armCrashRestore();
}

void CursesTerminal::send(std::string_view bytes) {
    // The whole update in one write, so that no half-drawn frame is ever seen; only a terminal
    // that takes less at once (a slow link, a full pty) gets the rest in further writes.
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd output{STDOUT_FILENO, POLLOUT, 0};
            poll(&output, 1, -1);
        } else if (n < 0 && errno != EINTR) {
            throw SignalReceived{SIGHUP};  // the terminal has gone away
        }
    }
}

void CursesTerminal::show(const Screen& screen) {
    last_ = screen;
    haveScreen_ = true;
    draw();
}

KeyDecoder::Time CursesTerminal::decoderTime() {
    decoderTime_ = std::max(decoderTime_, std::chrono::steady_clock::now());
    return decoderTime_;
}

void CursesTerminal::readTerminal() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (poll(&input, 1, 0) < 0) {
        if (errno != EINTR) throw SignalReceived{SIGHUP};
    }
    if (input.revents == 0) return;
    if (!(input.revents & POLLIN)) throw SignalReceived{SIGHUP};  // POLLHUP, POLLERR or POLLNVAL alone
    char bytes[512];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n > 0) {
        decoder_.add(std::string_view(bytes, static_cast<std::size_t>(n)), decoderTime());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        throw SignalReceived{SIGHUP};
    }
}

std::string CursesTerminal::readKey() {
    signals::throwIfPending();
    if (auto key = decoder_.next()) return *std::move(key);
    // The terminal's type-ahead stays with the terminal until the keys read before it are taken.
    readTerminal();
    decoder_.advance(decoderTime());
    return decoder_.next().value_or(std::string());
}

void CursesTerminal::waitForInput() {
    signals::throwIfPending();
    // Sleep until the terminal sends something or a signal arrives; while a key is unfinished
    // (a lone Esc, a sequence or a character cut short), until its wait runs out.
    int timeout = -1;
    const auto due = decoder_.deadline();
    if (due) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - decoderTime());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals::wakeFd(), POLLIN, 0}};
    if (poll(fds, signals::wakeFd() >= 0 ? 2 : 1, timeout) == 0 && due)
        decoderTime_ = std::max(decoderTime_, *due);
    // A terminal that has gone away is found by the next read, which sees its end.
    signals::drainWakeups();
    signals::throwIfPending();
    // A resize is taken up by the next show(), which the key wait makes before it sleeps again.
}

void CursesTerminal::bell() {
    beep();
}

void CursesTerminal::pause(std::chrono::milliseconds duration) {
    timespec left{static_cast<time_t>(duration.count() / 1000),
                  static_cast<long>((duration.count() % 1000) * 1000000)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) signals::throwIfPending();
    signals::throwIfPending();
}
