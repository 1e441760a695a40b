#define NCURSES_WIDECHAR 1
#include "terminal/FrameWriter.h"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "cp437/Cp437.h"
#include "terminal/TerminalType.h"

namespace {

// The PC palette lists blue before red; the terminal's lists red first: swap bits 0 and 2.
int terminalColour(int pc) {
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8);
}

constexpr int kWhite = 7;
constexpr int kBlack = 0;

// A parameterised capability filled in; nothing where the terminal lacks it.
void appendFormatted(std::string& out, const std::string& format, int first, int second = 0) {
    if (format.empty()) return;
    if (const char* filled = tiparm(format.c_str(), first, second)) out += filled;
}

void appendNumber(std::string& out, int n) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) out += digits[--count];
}

// The bytes cp437::appendUtf8 writes for a glyph.
std::size_t utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
}

std::size_t decimalDigits(int n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

void appendRepeated(std::string& out, const std::string& step, int times) {
    for (int i = 0; i < times; ++i) out += step;
}

}  // namespace

TerminalStrings TerminalStrings::fromTerminfo() {
    TerminalStrings t;
    t.cursorAddress = capabilityString("cup");
    t.cursorHome = capabilityString("home");
    t.cursorUp = capabilityString("cuu1");
    t.cursorDown = capabilityString("cud1");
    t.cursorLeft = capabilityString("cub1");
    t.cursorRight = capabilityString("cuf1");
    t.cursorUpBy = capabilityString("cuu");
    t.cursorDownBy = capabilityString("cud");
    t.cursorLeftBy = capabilityString("cub");
    t.cursorRightBy = capabilityString("cuf");
    t.carriageReturn = capabilityString("cr");
    t.clearScreen = capabilityString("clear");
    t.scrollRegion = capabilityString("csr");
    t.attributesOff = capabilityString("sgr0");
    t.foreground = capabilityString("setaf");
    t.background = capabilityString("setab");
    t.bold = capabilityString("bold");
    t.blink = capabilityString("blink");
    t.reverse = capabilityString("rev");
    t.cursorInvisible = capabilityString("civis");
    t.cursorNormal = capabilityString("cnorm");
    t.cursorStyle = capabilityString("Ss");
    if (t.cursorAddress.starts_with("\x1b[")) {
        t.doubleWidthLine = "\x1b#6";
        t.singleWidthLine = "\x1b#5";
    }
    const int colours = tigetnum("colors");
    t.colours = (colours > 0 && !t.foreground.empty() && !t.background.empty()) ? colours : 0;
    t.autoMargin = tigetflag("am") > 0;
    t.lateWrap = tigetflag("xenl") > 0;
    t.backColourErase = tigetflag("bce") > 0;
    return t;
}

FrameWriter::FrameWriter(TerminalStrings strings) : strings_(std::move(strings)) {
    auto parameterised = [this](std::string TerminalStrings::*format, std::string_view plain, char final) {
        return Parameterised{format, strings_.*format == plain ? final : '\0'};
    };
    cup_ = parameterised(&TerminalStrings::cursorAddress, "\x1b[%i%p1%d;%p2%dH", 'H');
    cuu_ = parameterised(&TerminalStrings::cursorUpBy, "\x1b[%p1%dA", 'A');
    cud_ = parameterised(&TerminalStrings::cursorDownBy, "\x1b[%p1%dB", 'B');
    cuf_ = parameterised(&TerminalStrings::cursorRightBy, "\x1b[%p1%dC", 'C');
    cub_ = parameterised(&TerminalStrings::cursorLeftBy, "\x1b[%p1%dD", 'D');
    // A line feed that the line's output processing leaves alone moves one row down.
    if (strings_.cursorDown == "\n" && !strings_.plainLineControls) strings_.cursorDown.clear();
    if (!strings_.plainLineControls) strings_.carriageReturn.clear();
    for (int c = 0; c < 16 && c < strings_.colours; ++c) {
        appendFormatted(foregrounds_[static_cast<std::size_t>(c)], strings_.foreground, c);
        appendFormatted(backgrounds_[static_cast<std::size_t>(c)], strings_.background, c);
    }
}

void FrameWriter::appendParameterised(std::string& out, const Parameterised& p, int first, int second) const {
    if (!has(p)) return;
    if (p.csiFinal == 0) {
        appendFormatted(out, strings_.*p.format, first, second);
        return;
    }
    out += "\x1b[";
    if (p.csiFinal == 'H') {
        appendNumber(out, first + 1);
        out += ';';
        appendNumber(out, second + 1);
    } else {
        appendNumber(out, first);
    }
    out += p.csiFinal;
}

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

FrameWriter::Pen FrameWriter::borderPen(int border) const {
    // Black stands for the terminal's own background in the text area; beside it too.
    if ((border & 15) == kBlack) return Pen{};
    return penFor(border, border);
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
    if (pen.fg >= 0 && pen.fg != pen_.fg) {
        if (pen.fg < 16)
            out += foregrounds_[static_cast<std::size_t>(pen.fg)];
        else
            appendFormatted(out, strings_.foreground, pen.fg);
    }
    if (pen.bg >= 0 && pen.bg != pen_.bg) {
        if (pen.bg < 16)
            out += backgrounds_[static_cast<std::size_t>(pen.bg)];
        else
            appendFormatted(out, strings_.background, pen.bg);
    }
    pen_ = pen;
    penKnown_ = true;
}

std::size_t FrameWriter::parameterisedLength(const Parameterised& p, int count) const {
    if (!has(p)) return kNoWay;
    if (p.csiFinal != 0) return 3 + decimalDigits(count);  // ESC [ n letter
    std::string filled;
    appendParameterised(filled, p, count);
    return filled.size();
}

FrameWriter::Step FrameWriter::vertical(int from, int to) const {
    if (from == to) return {0, Step::None, 0};
    const bool down = to > from;
    const int count = down ? to - from : from - to;
    const std::string& one = down ? strings_.cursorDown : strings_.cursorUp;
    Step best{one.empty() ? kNoWay : one.size() * static_cast<std::size_t>(count), Step::OneByOne, count};
    if (count > 1) {
        const std::size_t length = parameterisedLength(down ? cud_ : cuu_, count);
        if (length < best.bytes) best = {length, Step::Counted, count};
    }
    best.down = down;
    return best;
}

FrameWriter::Step FrameWriter::along(const Screen* screen, int row, int from, int to) const {
    if (from == to) return {0, Step::None, 0};
    const bool right = to > from;
    const int count = right ? to - from : from - to;
    const std::string& one = right ? strings_.cursorRight : strings_.cursorLeft;
    Step best{one.empty() ? kNoWay : one.size() * static_cast<std::size_t>(count), Step::OneByOne, count};
    if (count > 1 || best.bytes == kNoWay) {
        const std::size_t length = parameterisedLength(right ? cuf_ : cub_, count);
        if (length < best.bytes) best = {length, Step::Counted, count};
    }
    // The cells on the way, written again as they stand, where that is no longer (the cells are
    // surer than a move), within the screen's text and in the colours the terminal is set to.
    if (right && screen != nullptr && penKnown_ && row < Screen::kRows && to <= screen->width &&
        static_cast<std::size_t>(count) <= best.bytes) {
        const auto& cells = screen->cells[static_cast<std::size_t>(row)];
        std::size_t bytes = 0;
        bool samePen = true;
        for (int c = from; c < to && samePen && bytes <= best.bytes; ++c) {
            const Cell& cell = cells[static_cast<std::size_t>(c)];
            samePen = penFor(cell.fg, cell.bg) == pen_;
            bytes += utf8Length(cp437::kGlyphs[cell.ch]);
        }
        if (samePen && bytes <= best.bytes) best = {bytes, Step::Rewritten, count};
    }
    best.down = right;
    return best;
}

void FrameWriter::appendStep(const Step& step, bool verticalStep, const Screen* screen, int row, int from,
                             std::string& out) const {
    switch (step.how) {
        case Step::None: return;
        case Step::OneByOne: {
            const std::string& one = verticalStep ? (step.down ? strings_.cursorDown : strings_.cursorUp)
                                                  : (step.down ? strings_.cursorRight : strings_.cursorLeft);
            appendRepeated(out, one, step.count);
            return;
        }
        case Step::Counted:
            appendParameterised(out, verticalStep ? (step.down ? cud_ : cuu_) : (step.down ? cuf_ : cub_),
                                step.count);
            return;
        case Step::Rewritten:
            for (int c = from; c < from + step.count; ++c)
                cp437::appendUtf8(
                    out,
                    cp437::kGlyphs[screen->cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)]
                                       .ch]);
            return;
    }
}

void FrameWriter::moveTo(const Screen* screen, int row, int column, std::string& out) {
    if (positionKnown_ && row == row_ && column == column_) return;
    // One cell to the left with a one-byte move (a backspace): nothing is shorter.
    if (positionKnown_ && row == row_ && column == column_ - 1 && strings_.cursorLeft.size() == 1) {
        out += strings_.cursorLeft;
        column_ = column;
        return;
    }
    const bool home = row == 0 && column == 0 && !strings_.cursorHome.empty();
    std::size_t absolute = home ? strings_.cursorHome.size() : kNoWay;
    if (!home) {
        if (cup_.csiFinal != 0)
            absolute = 4 + decimalDigits(row + 1) + decimalDigits(column + 1);  // ESC [ r ; c H
        else
            absolute = 0;  // measured only if a relative move could be shorter
    }
    if (positionKnown_) {
        // From where the cursor stands: up or down, then along the row; or from the start of the
        // row, after a carriage return.
        const Step up = vertical(row_, row);
        const Step direct = along(screen, row, column_, column);
        const bool viaReturn = !strings_.carriageReturn.empty() && column < column_;
        const Step fromStart = viaReturn ? along(screen, row, 0, column) : Step{kNoWay, Step::None, 0};
        const std::size_t directBytes =
            up.bytes == kNoWay || direct.bytes == kNoWay ? kNoWay : up.bytes + direct.bytes;
        const std::size_t returnBytes = !viaReturn || up.bytes == kNoWay || fromStart.bytes == kNoWay
                                            ? kNoWay
                                            : strings_.carriageReturn.size() + up.bytes + fromStart.bytes;
        if (absolute == 0) {
            std::string filled;
            appendParameterised(filled, cup_, row, column);
            absolute = filled.size();
        }
        if (directBytes < absolute && directBytes <= returnBytes) {
            appendStep(up, true, screen, row, 0, out);
            appendStep(direct, false, screen, row, column_, out);
            column_ = column;
            row_ = row;
            return;
        }
        if (returnBytes < absolute) {
            out += strings_.carriageReturn;
            appendStep(up, true, screen, row, 0, out);
            appendStep(fromStart, false, screen, row, 0, out);
            column_ = column;
            row_ = row;
            return;
        }
    }
    if (home)
        out += strings_.cursorHome;
    else
        appendParameterised(out, cup_, row, column);
    row_ = row;
    column_ = column;
    positionKnown_ = true;
}

void FrameWriter::putGlyph(unsigned char ch, int lineColumns, std::string& out) {
    cp437::appendUtf8(out, cp437::kGlyphs[ch]);
    // In the last column the terminal either waits to wrap or has wrapped: ask for the place again.
    if (++column_ >= lineColumns) positionKnown_ = false;
}

bool FrameWriter::scrollsAt(int row, int column, int termRows, int lineColumns) const {
    // A terminal that wraps at once would scroll on its last cell: that one stays blank.
    return strings_.autoMargin && !strings_.lateWrap && row == termRows - 1 && column == lineColumns - 1;
}

std::string FrameWriter::singleWidthUndo() const {
    if (doubledRows_ == 0) return {};
    std::string bytes;
    appendParameterised(bytes, cup_, 0, 0);
    for (int row = 0; row < doubledRows_; ++row) {
        if (row > 0) {
            if (cud_.csiFinal != 0)
                bytes += "\x1b[B";
            else
                appendParameterised(bytes, cup_, row, 0);
        }
        bytes += strings_.singleWidthLine;
    }
    return bytes;
}

void FrameWriter::singleWidthRows(std::string& out) {
    for (int row = 0; row < doubledRows_; ++row) {
        moveTo(nullptr, row, 0, out);
        out += strings_.singleWidthLine;
    }
    doubledRows_ = 0;
}

void FrameWriter::drawAll(const Screen& screen, int termRows, int termColumns, std::string& out) {
    const bool doubled = !strings_.doubleWidthLine.empty() && screen.width == 40 && termColumns >= 80;
    const Pen border = borderPen(screen.border);
    // A terminal that clears in the background set is cleared in the border's colour, with the
    // current colours where their background is the same (the blanks of the text have them);
    // another one gets the border painted.
    Pen cleared{};
    if (strings_.backColourErase) {
        const Pen current = penFor(screen.fg & 15, screen.bg);
        cleared = current.bg == border.bg && !current.bold && !current.reverse ? current : border;
        if (cleared.bold || cleared.blink || cleared.reverse) cleared = Pen{};
    }
    const bool borderCleared = border.bg == cleared.bg && border.reverse == cleared.reverse &&
                               border.bold == cleared.bold && border.blink == cleared.blink;
    penKnown_ = false;
    setPen(cleared, out);
    // A clear makes every row single width on most terminals; said outright for the others.
    if (!doubled && doubledRows_ > 0) singleWidthRows(out);
    // The whole window scrolls, whatever was set before: a line feed or a cursor move down stops
    // at no margin above the last row.
    appendFormatted(out, strings_.scrollRegion, 0, termRows - 1);
    out += strings_.clearScreen;
    positionKnown_ = false;
    lineColumns_ = doubled ? termColumns / 2 : termColumns;
    for (int row = 0; row < termRows; ++row) {
        const int textColumns = row < Screen::kRows ? screen.width : 0;
        // The border right of the text, in single-width cells: on a double-width row the terminal
        // shows the first half of them, and one without double-width lines shows them all.
        for (int column = textColumns; column < termColumns && !borderCleared; ++column) {
            if (scrollsAt(row, column, termRows, termColumns)) break;
            moveTo(nullptr, row, column, out);
            setPen(border, out);
            putGlyph(' ', termColumns, out);
        }
        // The rows of the screen; the border's rows below them look the same either way.
        if (doubled && row < Screen::kRows) {
            moveTo(nullptr, row, 0, out);
            out += strings_.doubleWidthLine;
        }
        for (int column = 0; column < textColumns; ++column) {
            if (scrollsAt(row, column, termRows, lineColumns_)) break;
            const Cell& cell = screen.at(row + 1, column + 1);
            const Pen pen = penFor(cell.fg, cell.bg);
            // A blank the cleared terminal shows already: its background and attributes (a blank
            // shows no foreground).
            if ((cell.ch == ' ' || cell.ch == 0) && pen.bg == cleared.bg && pen.bold == cleared.bold &&
                pen.blink == cleared.blink && pen.reverse == cleared.reverse)
                continue;
            moveTo(&screen, row, column, out);
            setPen(pen, out);
            putGlyph(cell.ch, lineColumns_, out);
        }
    }
    doubledRows_ = doubled ? std::min(termRows, Screen::kRows) : 0;
}

void FrameWriter::drawChanges(const Screen& screen, std::string& out) {
    const std::size_t width = static_cast<std::size_t>(screen.width);
    for (int row = 0; row < Screen::kRows; ++row) {
        const auto r = static_cast<std::size_t>(row);
        // A row the screen has not written since it was drawn is as it was.
        if (screen.rowStamp[r] == shownStamps_[r]) continue;
        shownStamps_[r] = screen.rowStamp[r];
        const auto& now = screen.cells[r];
        auto& was = shownCells_[r];
        // The first and the last cell that differ, found eight bytes at a time: an update mostly
        // changes a cell or two of a row.
        const std::size_t bytes = width * sizeof(Cell);
        const auto* a = reinterpret_cast<const unsigned char*>(now.data());
        const auto* b = reinterpret_cast<const unsigned char*>(was.data());
        std::size_t first = 0;
        for (std::uint64_t x = 0, y = 0; first + 8 <= bytes; first += 8) {
            std::memcpy(&x, a + first, 8);
            std::memcpy(&y, b + first, 8);
            if (x != y) break;
        }
        while (first < bytes && a[first] == b[first]) ++first;
        if (first == bytes) continue;
        std::size_t end = bytes;
        for (std::uint64_t x = 0, y = 0; end >= first + 8; end -= 8) {
            std::memcpy(&x, a + end - 8, 8);
            std::memcpy(&y, b + end - 8, 8);
            if (x != y) break;
        }
        while (end > first && a[end - 1] == b[end - 1]) --end;
        const std::size_t lastCell = (end - 1) / sizeof(Cell);
        for (std::size_t c = first / sizeof(Cell); c <= lastCell; ++c) {
            const Cell& cell = now[c];
            if (cell == was[c]) continue;
            was[c] = cell;
            const int column = static_cast<int>(c);
            if (scrollsAt(row, column, shownRows_, lineColumns_)) continue;
            moveTo(&screen, row, column, out);
            setPen(penFor(cell.fg, cell.bg), out);
            putGlyph(cell.ch, lineColumns_, out);
        }
    }
}

void FrameWriter::placeCursor(const Screen& screen, std::string& out) {
    const bool shown = screen.cursorShown();
    moveTo(&screen, screen.cursorRow - 1, screen.cursorCol - 1, out);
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
                      screen.width != shownWidth_ || screen.border != shownBorder_;
    if (full) {
        // Hidden while the whole terminal is drawn, so no cursor runs across it.
        if (cursorShown_ != 0) out += strings_.cursorInvisible;
        cursorShown_ = 0;
        shownRows_ = termRows;
        drawAll(screen, termRows, termColumns, out);
        shownCells_ = screen.cells;
        shownStamps_ = screen.rowStamp;
    } else {
        drawChanges(screen, out);
    }
    shownWidth_ = screen.width;
    shownBorder_ = screen.border;
    shownRows_ = termRows;
    shownColumns_ = termColumns;
    valid_ = true;
    placeCursor(screen, out);
}

void FrameWriter::message(const std::string& text, std::string& out) {
    penKnown_ = false;
    setPen(Pen{}, out);
    if (doubledRows_ > 0) singleWidthRows(out);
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
