#define NCURSES_WIDECHAR 1
#include "console/tty/CursesTerminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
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

// The PC palette lists blue before red; the terminal's lists red first: swap bits 0 and 2.
int terminalColour(int pc) {
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8);
}

// The scan code that a PC keyboard gives for Alt with this letter, or 0.
unsigned char altScanCode(wint_t c) {
    static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr unsigned char kFirst[] = {16, 30, 44};
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    for (int r = 0; r < 3; ++r) {
        const auto at = kRows[r].find(static_cast<char>(c));
        if (c < 128 && at != std::string_view::npos) return static_cast<unsigned char>(kFirst[r] + at);
    }
    return 0;
}

// A function, cursor or editing key as the PC reports it; "" for a key the program ignores.
std::string functionKey(wint_t code) {
    if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(10)))
        return keys::extended(static_cast<unsigned char>(keys::F1 + (code - KEY_F(1))));
    switch (code) {
        case KEY_F(11): return keys::extended(keys::F11);
        case KEY_F(12): return keys::extended(keys::F12);
        case KEY_HOME: return keys::extended(keys::Home);
        case KEY_UP: return keys::extended(keys::Up);
        case KEY_PPAGE: return keys::extended(keys::PageUp);
        case KEY_LEFT: return keys::extended(keys::Left);
        case KEY_RIGHT: return keys::extended(keys::Right);
        case KEY_END: return keys::extended(keys::End);
        case KEY_DOWN: return keys::extended(keys::Down);
        case KEY_NPAGE: return keys::extended(keys::PageDown);
        case KEY_IC: return keys::extended(keys::Insert);
        case KEY_DC: return keys::extended(keys::Delete);
        case KEY_BACKSPACE: return keys::character(keys::kBackspace);
        case KEY_ENTER: return keys::character(keys::kEnter);
        default: return {};
    }
}

// Throws the failure `what` when a curses call that must succeed has not.
void check(int result, const char* what) {
    if (result == ERR) throw TerminalFailure{what};
}

// Puts cells into the window at (row, col), 0-based. Unlike adding characters one by one this
// never moves the cursor, so the window's last cell is written like any other.
void putCells(int row, int col, const cchar_t* cells, int count) {
    check(mvadd_wchnstr(row, col, cells, count), "the screen cannot be drawn");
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
    set_escdelay(kSequenceByteWait);
    check(raw(), "the terminal's modes cannot be set");
    check(noecho(), "the terminal's modes cannot be set");
    check(nonl(), "the terminal's modes cannot be set");
    check(keypad(stdscr, TRUE), "the terminal's keys cannot be set up");
    check(nodelay(stdscr, TRUE), "the terminal's keys cannot be set up");
    leaveok(stdscr, FALSE);
    typeahead(-1);  // every update is drawn whole, with no look at the keyboard in between
    curs_set(0);    // a terminal that cannot hide its cursor shows it
    if (has_colors() && start_color() == OK) colours_ = COLORS;
    canShapeCursor_ = capability("Ss") != nullptr;

    reported_ = {LINES, COLS};
    size_ = reported_;
    takeWindowSize();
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
    if (cursorStyle_ >= 0)
        if (const char* reset = cursorShapeReset()) undo += reset;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        if (const char* s = capability(cap)) undo += s;
    }
    signals::setCrashRestore(undo.c_str(), STDOUT_FILENO, &gStartModes);
}

void CursesTerminal::restore() {
    if (!active_) return;
    active_ = false;
    signals::setStopHandling(nullptr);
    if (cursorStyle_ >= 0)
        if (const char* reset = cursorShapeReset()) putp(reset);
    curs_set(1);
    endwin();
    tcsetattr(STDIN_FILENO, TCSANOW, &gStartModes);
    signals::release();
    std::fflush(stdout);
}

void CursesTerminal::leaveForStop() {
    if (!active_) return;
    if (cursorStyle_ >= 0)
        if (const char* reset = cursorShapeReset()) putp(reset);
    cursorStyle_ = -1;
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
    cursorStyle_ = -1;
    clearok(curscr, TRUE);
    drawnValid_ = false;
    takeWindowSize();
    if (haveScreen_) {
        draw();
    } else {
        check(refresh(), "the screen cannot be updated");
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

short CursesTerminal::colourPair(int fg, int bg) {
    const int mask = colours_ >= 16 ? 15 : 7;
    const int terminalFg = terminalColour(fg & mask);
    const int terminalBg = terminalColour(bg & mask);
    // Pair 0 is white on black, the colours curses returns to after every update: text in them
    // then needs no colour change at the end of each one.
    if (terminalFg == COLOR_WHITE && terminalBg == COLOR_BLACK) return 0;
    const int pair = alloc_pair(terminalFg, terminalBg);
    if (pair < 0) throw TerminalFailure{"the terminal has no colour pair left for the screen's colours"};
    return static_cast<short>(pair);
}

void CursesTerminal::setCursorShape(bool block) {
    if (!canShapeCursor_) return;
    const int style = block ? 2 : 4;  // steady block, steady underline
    if (style == cursorStyle_) return;
    const bool first = cursorStyle_ < 0;
    cursorStyle_ = style;
    if (const char* set = tiparm(capability("Ss"), style)) putp(set);
    if (first) armCrashRestore();  // a crash now has a shape to undo too
}

void CursesTerminal::drawTooSmall() {
    check(erase(), "the screen cannot be drawn");
    const auto lines = window::tooSmallLines(reported_, size_, last_.width);
    cchar_t cell;
    std::vector<cchar_t> cells;
    for (std::size_t row = 0; row < lines.size(); ++row) {
        cells.clear();
        for (const char c : lines[row]) {
            const wchar_t glyph[2] = {static_cast<wchar_t>(c), 0};
            check(setcchar(&cell, glyph, A_NORMAL, 0, nullptr), "the screen cannot be drawn");
            cells.push_back(cell);
        }
        putCells(static_cast<int>(row), 0, cells.data(), static_cast<int>(cells.size()));
    }
    curs_set(0);
    check(refresh(), "the screen cannot be updated");
}

void CursesTerminal::draw() {
    if (signals::takeResize()) {
        takeWindowSize();
        clearok(curscr, TRUE);
        drawnValid_ = false;
    }
    if (!window::holds(size_, last_.width)) {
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
            check(setcchar(&cell, glyph, attrs, pair, nullptr), "the screen cannot be drawn");
            putCells(row - 1, col - 1, &cell, 1);
        }
    }
    if (full) {
        // The border colour fills whatever of the window lies outside the text area.
        const short borderPair = colours_ > 0 ? colourPair(s.border, s.border) : short{0};
        const wchar_t blank[2] = {L' ', 0};
        check(setcchar(&cell, blank, A_NORMAL, borderPair, nullptr), "the screen cannot be drawn");
        const std::vector<cchar_t> fill(static_cast<std::size_t>(size_.columns), cell);
        for (int row = 0; row < size_.rows; ++row) {
            const int first = row < Screen::kRows ? s.width : 0;
            if (first < size_.columns) putCells(row, first, fill.data(), size_.columns - first);
        }
    }
    drawn_ = s;
    drawnValid_ = true;

    check(move(s.cursorRow - 1, s.cursorCol - 1), "the screen cannot be drawn");
    curs_set(s.cursorShown() ? 1 : 0);
    check(refresh(), "the screen cannot be updated");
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

int CursesTerminal::nextCode(int waitMs) {
    if (waitMs <= 0) return wgetch(stdscr);
    wtimeout(stdscr, waitMs);
    const int code = wgetch(stdscr);
    nodelay(stdscr, TRUE);
    return code;
}

std::optional<std::string> CursesTerminal::readSequenceRest(int introducer) {
    std::string sequence(1, static_cast<char>(introducer));
    auto giveBack = [&](int code) {
        if (code != ERR) ungetch(code);
        for (std::size_t i = sequence.size(); i-- > 1;) ungetch(static_cast<unsigned char>(sequence[i]));
        return std::nullopt;
    };
    // SS3 takes one final byte; CSI takes parameter bytes, then intermediate bytes, then a final byte.
    bool intermediates = false;
    while (sequence.size() < kLongestSequence) {
        const int code = nextCode(kSequenceByteWait);
        if (code == ERR || code >= KEY_MIN) return giveBack(code);
        const bool parameter = code >= 0x30 && code <= 0x3F;
        const bool intermediate = code >= 0x20 && code <= 0x2F;
        if (introducer == '[' && ((parameter && !intermediates) || intermediate)) {
            intermediates = intermediates || intermediate;
            sequence += static_cast<char>(code);
            continue;
        }
        if (code >= 0x40 && code <= 0x7E) return sequence + static_cast<char>(code);
        return giveBack(code);
    }
    return giveBack(ERR);
}

std::string CursesTerminal::keyForSequence(const std::string& sequence) {
    int code = key_defined(("\x1b" + sequence).c_str());
    // Cursor keys come as CSI or as SS3, depending on the terminal's cursor key mode; the
    // terminal description knows only one of the two.
    if (code <= 0 && sequence.size() == 2 &&
        std::string_view("ABCDHF").find(sequence[1]) != std::string_view::npos) {
        const char other = sequence[0] == '[' ? 'O' : '[';
        code = key_defined((std::string("\x1b") + other + sequence[1]).c_str());
    }
    return code > 0 ? functionKey(static_cast<wint_t>(code)) : std::string();
}

std::optional<std::string> CursesTerminal::afterEscape() {
    int next = nextCode(0);
    const bool cameWithIt = next != ERR;
    if (!cameWithIt) {
        // Esc alone so far. The rest of a key's sequence may still be on its way (the terminal
        // layer waits only briefly): give it a moment more before Esc counts as a key.
        next = nextCode(kLateSequenceWait);
        if (next == ERR) {
            loneEscAt_ = std::chrono::steady_clock::now();
            return keys::character(keys::kEscape);
        }
    }
    if (next == '[' || next == 'O') {
        // A sequence that the terminal description does not name, or one that came late: it
        // is one key, or none, never the characters it is made of.
        if (const auto sequence = readSequenceRest(next)) {
            std::string key = keyForSequence(*sequence);
            if (key.empty()) return std::nullopt;
            return key;
        }
    } else if (cameWithIt && next < KEY_MIN && altScanCode(static_cast<wint_t>(next)) != 0) {
        // Esc with a letter right behind it is what the terminal sends for Alt with the letter;
        // a letter typed after Esc comes later than that.
        return keys::extended(altScanCode(static_cast<wint_t>(next)));
    }
    ungetch(next);
    return keys::character(keys::kEscape);
}

std::optional<std::string> CursesTerminal::utf8Key(int lead) {
    // The continuation bytes each lead byte takes, and the range of the first of them (which
    // rules out overlong forms, surrogates and code points past U+10FFFF).
    int needed = 0;
    int low = 0x80;
    int high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return std::nullopt;  // a byte that cannot start a character
    }
    char32_t codePoint = static_cast<char32_t>(lead) & (0x3Fu >> needed);
    for (int i = 0; i < needed; ++i) {
        const int code = nextCode(kSequenceByteWait);
        if (code == ERR || code < low || code > high) {
            // A broken character is dropped; the byte that broke it is read again as a key of its own.
            if (code != ERR) ungetch(code);
            return std::nullopt;
        }
        codePoint = (codePoint << 6) | (static_cast<char32_t>(code) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    const int byte = cp437::byteFor(codePoint);
    if (byte >= 128) return keys::character(static_cast<char>(byte));
    return std::nullopt;  // a character the PC cannot type
}

std::string CursesTerminal::readKey() {
    signals::throwIfPending();
    for (;;) {
        const int code = nextCode(0);
        if (code == ERR) return {};
        // The first key after a lone Esc may be the rest of that Esc's sequence, come too late.
        const bool mayBeLateRest =
            loneEscAt_ && std::chrono::steady_clock::now() - *loneEscAt_ < kLateSequenceWindow;
        loneEscAt_.reset();
        if (code >= KEY_MIN) {
            if (code == KEY_RESIZE) {
                drawnValid_ = false;  // the window has the new size; all of it is drawn again
                if (haveScreen_) draw();
                continue;
            }
            std::string key = functionKey(static_cast<wint_t>(code));
            if (!key.empty()) return key;
            continue;  // a key without a PC meaning
        }
        if (code == keys::kEscape) {
            if (auto key = afterEscape()) return *key;
            continue;
        }
        if (mayBeLateRest && (code == '[' || code == 'O')) {
            if (const auto sequence = readSequenceRest(code)) {
                std::string key = keyForSequence(*sequence);
                if (!key.empty()) return key;
                continue;
            }
        }
        if (code == 127) return keys::character(keys::kBackspace);
        if (code == 0) continue;
        if (code < 128) return keys::character(static_cast<char>(code));
        if (auto key = utf8Key(code)) return *key;
        // A byte that is not part of a character is dropped.
    }
}

void CursesTerminal::waitForInput() {
    signals::throwIfPending();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals::wakeFd(), POLLIN, 0}};
    const int ready = poll(fds, signals::wakeFd() >= 0 ? 2 : 1, -1);
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN))
        throw SignalReceived{SIGHUP};  // the terminal has gone away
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
