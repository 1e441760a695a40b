#define NCURSES_WIDECHAR 1
#include "console/tty/CursesTerminal.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "console/Cp437.h"
#include "console/Keys.h"
#include "console/Signals.h"

namespace {

termios gStartModes{};

// A terminal capability string, or nullptr where the terminal has none.
const char* capability(const char* name) {
    const char* s = tigetstr(name);
    // tigetstr answers (char*)-1 for a name that is not a string capability.
    if (s == nullptr || reinterpret_cast<std::intptr_t>(s) == -1) return nullptr;
    return s;
}

// The PC palette lists blue before red; the terminal's lists red first: swap bits 0 and 2.
int terminalColour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8); }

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

}  // namespace

CursesTerminal::CursesTerminal() {
    signals::install();
    tcgetattr(STDIN_FILENO, &gStartModes);

    // The screen's glyphs need a UTF-8 locale; fall back to C.UTF-8 where the user's is not one.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    initscr();
    active_ = true;
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);  // the terminal sends the cursor keys and the keypad's as sequences
    decoder_ = KeyDecoder(terminalKeySequences());
    nodelay(stdscr, TRUE);
    leaveok(stdscr, FALSE);
    typeahead(-1);  // every update is drawn whole, with no look at the keyboard in between
    curs_set(0);
    if (has_colors()) {
        start_color();
        colours_ = COLORS;
    }
    canShapeCursor_ = capability("Ss") != nullptr;

    // What a crash must undo, prepared now so the handler only writes bytes.
    std::string undo;
    for (const char* cap : {"sgr0", "cnorm", "rmcup"}) {
        if (const char* s = capability(cap)) undo += s;
    }
    signals::setCrashRestore(undo.c_str(), STDOUT_FILENO, &gStartModes);
}

CursesTerminal::~CursesTerminal() { restore(); }

void CursesTerminal::restore() {
    if (!active_) return;
    active_ = false;
    if (cursorStyle_ >= 0) {
        if (const char* reset = capability("Se")) putp(reset);
    }
    curs_set(1);
    endwin();
    tcsetattr(STDIN_FILENO, TCSANOW, &gStartModes);
    std::fflush(stdout);
}

short CursesTerminal::colourPair(int fg, int bg) {
    const int mask = colours_ >= 16 ? 15 : 7;
    const int terminalFg = terminalColour(fg & mask);
    const int terminalBg = terminalColour(bg & mask);
    // Pair 0 is white on black, the colours curses returns to after every update: text in them
    // then needs no colour change at the end of each one.
    if (terminalFg == COLOR_WHITE && terminalBg == COLOR_BLACK) return 0;
    return static_cast<short>(alloc_pair(terminalFg, terminalBg));
}

void CursesTerminal::setCursorShape(bool block) {
    if (!canShapeCursor_) return;
    const int style = block ? 2 : 4;  // steady block, steady underline
    if (style == cursorStyle_) return;
    cursorStyle_ = style;
    putp(tiparm(capability("Ss"), style));
}

void CursesTerminal::drawTooSmall() {
    erase();
    char message[160];
    std::snprintf(message, sizeof message,
                  "CALLORA needs a terminal of at least %d columns by %d rows; this one has %d by %d. "
                  "Please enlarge it.",
                  last_.width, Screen::kRows, COLS, LINES);
    mvaddnstr(0, 0, message, COLS * LINES);
    curs_set(0);
    refresh();
}

void CursesTerminal::draw() {
    if (signals::takeResize()) {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
            resize_term(size.ws_row, size.ws_col);
        clearok(curscr, TRUE);
        drawnValid_ = false;
    }
    if (LINES < Screen::kRows || COLS < last_.width) {
        drawTooSmall();
        drawnValid_ = false;
        return;
    }
    const Screen& s = last_;
    const bool full = !drawnValid_ || drawn_.width != s.width || drawn_.border != s.border;
    cchar_t cell;
    for (int row = 1; row <= Screen::kRows; ++row) {
        for (int col = 1; col <= s.width; ++col) {
            const Cell& c = s.at(row, col);
            if (!full && c == drawn_.at(row, col)) continue;
            wchar_t glyph[2] = {static_cast<wchar_t>(cp437::kGlyphs[c.ch]), 0};
            if (c.ch == 0) glyph[0] = L' ';
            attr_t attrs = A_NORMAL;
            if (colours_ < 16 && (c.fg & 8)) attrs |= A_BOLD;
            if (c.fg >= 16) attrs |= A_BLINK;
            const short pair = colours_ > 0 ? colourPair(c.fg, c.bg) : short{0};
            if (colours_ == 0 && c.bg != 0) attrs |= A_REVERSE;
            setcchar(&cell, glyph, attrs, pair, nullptr);
            mvadd_wch(row - 1, col - 1, &cell);
        }
    }
    if (full) {
        // The border colour fills whatever of the terminal lies outside the text area.
        const short borderPair = colours_ > 0 ? colourPair(s.border, s.border) : short{0};
        const wchar_t blank[2] = {L' ', 0};
        setcchar(&cell, blank, A_NORMAL, borderPair, nullptr);
        for (int row = 0; row < LINES; ++row)
            for (int col = (row < Screen::kRows ? s.width : 0); col < COLS; ++col) mvadd_wch(row, col, &cell);
    }
    drawn_ = s;
    drawnValid_ = true;

    if (s.cursorShown()) {
        move(s.cursorRow - 1, s.cursorCol - 1);
        curs_set(1);
    } else {
        move(s.cursorRow - 1, s.cursorCol - 1);
        curs_set(0);
    }
    refresh();
    if (s.cursorShown()) {
        // A cursor that covers the upper half of the cell or more is a block; a thin one an underline.
        setCursorShape(s.cursorStart <= 4 && s.cursorStop >= s.cursorStart);
        std::fflush(stdout);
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
