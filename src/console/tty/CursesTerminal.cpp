#define NCURSES_WIDECHAR 1
#include "console/tty/CursesTerminal.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

}  // namespace

CursesTerminal::CursesTerminal() {
    signals::install();
    tcgetattr(STDIN_FILENO, &gStartModes);

    // The screen's glyphs need a UTF-8 locale; fall back to C.UTF-8 where the user's is not one.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    set_escdelay(kSequenceByteWait);
    initscr();
    active_ = true;
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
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
