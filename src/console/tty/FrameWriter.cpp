#define NCURSES_WIDECHAR 1
#include "console/tty/FrameWriter.h"

#include <curses.h>
#include <term.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "console/Cp437.h"

namespace {

// The PC palette lists blue before red; the terminal's lists red first: swap bits 0 and 2.
int terminalColour(int pc) {
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8);
}

constexpr int kWhite = 7;
constexpr int kBlack = 0;

// A string capability without its padding ("$<5>"): delays are for real serial lines, and each
// update goes out in one write anyway. "" where the terminal has none.
std::string stringCapability(const char* name) {
    const char* s = tigetstr(name);
    // tigetstr answers (char*)-1 for a name that is not a string capability.
    if (s == nullptr || reinterpret_cast<std::intptr_t>(s) == -1) return {};
    std::string control;
    for (std::string_view rest(s); !rest.empty();) {
        const std::size_t close = rest.find('>');
        if (rest.starts_with("$<") && close != std::string_view::npos) {
            rest.remove_prefix(close + 1);
        } else {
            control += rest.front();
            rest.remove_prefix(1);
        }
    }
    return control;
}

// A parameterised capability filled in; nothing where the terminal lacks it.
void appendFormatted(std::string& out, const std::string& format, int first, int second = 0) {
    if (format.empty()) return;
    if (const char* filled = tiparm(format.c_str(), first, second)) out += filled;
}

}  // namespace

TerminalStrings TerminalStrings::fromTerminfo() {
    TerminalStrings t;
    t.cursorAddress = stringCapability("cup");
    t.clearScreen = stringCapability("clear");
    t.attributesOff = stringCapability("sgr0");
    t.foreground = stringCapability("setaf");
    t.background = stringCapability("setab");
    t.bold = stringCapability("bold");
    t.blink = stringCapability("blink");
    t.reverse = stringCapability("rev");
    t.cursorInvisible = stringCapability("civis");
    t.cursorNormal = stringCapability("cnorm");
    t.cursorStyle = stringCapability("Ss");
    const int colours = tigetnum("colors");
    t.colours = (colours > 0 && !t.foreground.empty() && !t.background.empty()) ? colours : 0;
    t.autoMargin = tigetflag("am") > 0;
    t.lateWrap = tigetflag("xenl") > 0;
    return t;
}

FrameWriter::FrameWriter(TerminalStrings strings) : strings_(std::move(strings)) {}

void FrameWriter::invalidate() {
    valid_ = false;
    penKnown_ = false;
    positionKnown_ = false;
    cursorShown_ = -1;
}

FrameWriter::Pen FrameWriter::penFor(int pcForeground, int pcBackground) const {
    Pen pen;
    const int colours = strings_.colours;
    if (colours > 0) {
        const int mask = colours >= 16 ? 15 : 7;
        const int fg = terminalColour(pcForeground & mask);
        const int bg = terminalColour(pcBackground & mask);
        // Light grey on black, the PC's own colours, are the terminal's default colours.
        if (fg != kWhite || bg != kBlack) {
            pen.fg = fg;
            pen.bg = bg;
        }
        pen.bold = colours < 16 && (pcForeground & 8) != 0;
    } else {
        pen.bold = (pcForeground & 8) != 0;
        pen.reverse = (pcBackground & 15) != 0;
    }
    pen.blink = pcForeground >= 16;
    return pen;
}

void FrameWriter::setPen(const Pen& pen, std::string& out) {
    if (penKnown_ && pen == pen_) return;
    // Attributes are switched off only all together, and the default colours come back only with
    // them: start from nothing when the new pen needs either.
    const bool turnsOff = !penKnown_ || (pen_.bold && !pen.bold) || (pen_.blink && !pen.blink) ||
                          (pen_.reverse && !pen.reverse) || (pen_.fg >= 0 && pen.fg < 0) ||
                          (pen_.bg >= 0 && pen.bg < 0);
    if (turnsOff) {
        out += strings_.attributesOff;
        pen_ = Pen{};
    }
    if (pen.bold && !pen_.bold) out += strings_.bold;
    if (pen.blink && !pen_.blink) out += strings_.blink;
    if (pen.reverse && !pen_.reverse) out += strings_.reverse;
    if (pen.fg >= 0 && pen.fg != pen_.fg) appendFormatted(out, strings_.foreground, pen.fg);
    if (pen.bg >= 0 && pen.bg != pen_.bg) appendFormatted(out, strings_.background, pen.bg);
    pen_ = pen;
    penKnown_ = true;
}

void FrameWriter::moveTo(int row, int column, std::string& out) {
    if (positionKnown_ && row == row_ && column == column_) return;
    appendFormatted(out, strings_.cursorAddress, row, column);
    row_ = row;
    column_ = column;
    positionKnown_ = true;
}

void FrameWriter::moveAlong(const Screen& screen, int row, int column, int termColumns, std::string& out) {
    // The cells on the way, written again as they stand, cost less than a cursor move when they are
    // few and in the colours the terminal is set to.
    if (positionKnown_ && penKnown_ && row == row_ && column > column_) {
        std::string between;
        bool samePen = true;
        for (int c = column_; c < column && samePen; ++c) {
            const Cell& cell = screen.at(row + 1, c + 1);
            samePen = penFor(cell.fg, cell.bg) == pen_;
            cp437::appendUtf8(between, cp437::kGlyphs[cell.ch]);
        }
        std::string move;
        appendFormatted(move, strings_.cursorAddress, row, column);
        if (samePen && between.size() < move.size()) {
            out += between;
            column_ = column;
            if (column_ >= termColumns) positionKnown_ = false;
            return;
        }
    }
    moveTo(row, column, out);
}

void FrameWriter::putGlyph(unsigned char ch, int termColumns, std::string& out) {
    cp437::appendUtf8(out, cp437::kGlyphs[ch]);
    // In the last column the terminal either waits to wrap or has wrapped: ask for the place again.
    if (++column_ >= termColumns) positionKnown_ = false;
}

bool FrameWriter::scrollsAt(int row, int column, int termRows, int termColumns) const {
    // A terminal that wraps at once would scroll on its last cell: that one stays blank.
    return strings_.autoMargin && !strings_.lateWrap && row == termRows - 1 && column == termColumns - 1;
}

void FrameWriter::drawAll(const Screen& screen, int termRows, int termColumns, std::string& out) {
    penKnown_ = false;
    setPen(Pen{}, out);
    out += strings_.clearScreen;
    positionKnown_ = false;
    const Pen border = penFor(screen.border, screen.border);
    for (int row = 0; row < termRows; ++row) {
        const int textColumns = row < Screen::kRows ? screen.width : 0;
        for (int column = 0; column < termColumns; ++column) {
            if (scrollsAt(row, column, termRows, termColumns)) break;
            const bool text = column < textColumns;
            const Cell& cell = text ? screen.at(row + 1, column + 1) : Cell{};
            const Pen pen = text ? penFor(cell.fg, cell.bg) : border;
            // Blanks in the default colours are what the cleared terminal already shows.
            if (pen == Pen{} && (!text || cell.ch == ' ' || cell.ch == 0)) continue;
            if (text) {
                moveAlong(screen, row, column, termColumns, out);
            } else {
                moveTo(row, column, out);
            }
            setPen(pen, out);
            putGlyph(text ? cell.ch : ' ', termColumns, out);
        }
    }
}

void FrameWriter::drawChanges(const Screen& screen, int termColumns, std::string& out) {
    for (int row = 0; row < Screen::kRows; ++row) {
        for (int column = 0; column < screen.width; ++column) {
            const Cell& cell = screen.at(row + 1, column + 1);
            if (cell == shown_.at(row + 1, column + 1)) continue;
            if (scrollsAt(row, column, shownRows_, termColumns)) continue;
            const Pen pen = penFor(cell.fg, cell.bg);
            moveAlong(screen, row, column, termColumns, out);
            setPen(pen, out);
            putGlyph(cell.ch, termColumns, out);
        }
    }
}

void FrameWriter::placeCursor(const Screen& screen, std::string& out) {
    const bool shown = screen.cursorShown();
    moveTo(screen.cursorRow - 1, screen.cursorCol - 1, out);
    if (cursorShown_ != static_cast<int>(shown)) {
        out += shown ? strings_.cursorNormal : strings_.cursorInvisible;
        cursorShown_ = static_cast<int>(shown);
    }
    if (shown && !strings_.cursorStyle.empty()) {
        // A cursor that covers the upper half of the cell or more is a block; a thin one an underline.
        const bool block = screen.cursorStart <= 4 && screen.cursorStop >= screen.cursorStart;
        const int style = block ? 2 : 4;  // steady block, steady underline
        if (style != cursorStyle_) {
            appendFormatted(out, strings_.cursorStyle, style);
            cursorStyle_ = style;
        }
    }
}

void FrameWriter::frame(const Screen& screen, int termRows, int termColumns, std::string& out) {
    const bool full = !valid_ || termRows != shownRows_ || termColumns != shownColumns_ ||
                      screen.width != shown_.width || screen.border != shown_.border;
    if (full) {
        // Hidden while the whole terminal is drawn, so no cursor runs across it.
        if (cursorShown_ != 0) out += strings_.cursorInvisible;
        cursorShown_ = 0;
        drawAll(screen, termRows, termColumns, out);
    } else {
        drawChanges(screen, termColumns, out);
    }
    shown_ = screen;
    shownRows_ = termRows;
    shownColumns_ = termColumns;
    valid_ = true;
    placeCursor(screen, out);
}

void FrameWriter::message(const std::string& text, std::string& out) {
    penKnown_ = false;
    setPen(Pen{}, out);
    out += strings_.clearScreen;
    out += strings_.cursorInvisible;
    int row = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        appendFormatted(out, strings_.cursorAddress, row++, 0);
        out += line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    invalidate();
    cursorShown_ = 0;
}
