/*
 * Applies printing and cursor calls to screen_, a model the terminal is shown later, as when
 * awaitKey() finds no key. Text runs through writeRaw() to putChar(), which leaves a full line
 * through endLine(), and that scrolls at row 24. A full line is first only marked by
 * pendingLineEnd; the next character or line end acts on it. Bad arguments go to stopWithError(),
 * which does not return, so the checks come before any change.
 */
#include "console/TextConsole.h"

#include "console/PrintUsing.h"

// screen_ is declared before the two cursor members and so is built first; they copy its default
// shape.
TextConsole::TextConsole(Terminal& terminal, int startWidth)
    : terminal_(terminal),
      startWidth_(startWidth),
      startCursorStart_(screen_.cursorStart),
      startCursorStop_(screen_.cursorStop) {
    screen_.width = startWidth;
}

// --- output ---------------------------------------------------------------------------------

void TextConsole::blankRow(int row, int fg, int bg) {
    echoed_[static_cast<std::size_t>(row - 1)].reset();
    for (auto& cell : screen_.row(row))
        cell = {' ', static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)};
}

void TextConsole::scrollUp() {
    scrolled_ = true;
    // Going from the top down copies each row before it is overwritten. The echo marks move with
    // their cells, and row 25 stays put.
    for (int row = 1; row < Screen::kScrollRows; ++row) {
        screen_.row(row) = screen_.row(row + 1);
        echoed_[static_cast<std::size_t>(row - 1)] = echoed_[static_cast<std::size_t>(row)];
    }
    blankRow(Screen::kScrollRows, screen_.fg, screen_.bg);
}

void TextConsole::endLine() {
    // Clearing the mark makes a pending line end and this one count as one: printLine of 80
    // characters from column 1 at width 80 moves down one row, not two.
    screen_.pendingLineEnd = false;
    screen_.cursorCol = 1;
    if (screen_.cursorRow == Screen::kScrollRows)
        scrollUp();
    else if (screen_.cursorRow < Screen::kScrollRows)
        ++screen_.cursorRow;
    // Row 25 lies outside the scroll area: a line end there only returns to column 1.
}

void TextConsole::putChar(unsigned char c) {
    if (screen_.pendingLineEnd) endLine();
    // The echo in this cell is being written over, so a line entry drawn again must not blank the
    // cell as its own leftover.
    echoed_[static_cast<std::size_t>(screen_.cursorRow - 1)].reset(
        static_cast<std::size_t>(screen_.cursorCol - 1));
    screen_.at(screen_.cursorRow, screen_.cursorCol) = {c, static_cast<std::uint8_t>(screen_.fg),
                                                        static_cast<std::uint8_t>(screen_.bg)};
    if (screen_.cursorCol == screen_.width)
        screen_.pendingLineEnd = true;
    else
        ++screen_.cursorCol;
}

void TextConsole::writeRaw(std::string_view text) {
    for (char c : text) putChar(static_cast<unsigned char>(c));
}

void TextConsole::printText(std::string_view text) {
    // The cursor's own cell counts as room: at width 80 and column 71 there are 10 cells, so 10
    // characters stay and 11 start a new line. From column 1, longer text just wraps in putChar().
    const std::size_t room =
        static_cast<std::size_t>(screen_.width) - static_cast<std::size_t>(screen_.cursorCol) + 1;
    if (!text.empty() && text.size() > room && screen_.cursorCol != 1) endLine();
    writeRaw(text);
}

void TextConsole::printLine(std::string_view text) {
    printText(text);
    endLine();
}

void TextConsole::printUsing(std::string_view format, std::initializer_list<double> values) {
    std::string text;
    if (!formatUsing(format, std::span(values.begin(), values.size()), text))
        stopWithError(errors::kIllegalFunctionCall);
    writeRaw(text);
    endLine();
}

// --- the display ----------------------------------------------------------------------------

void TextConsole::clearScreen() {
    const int lastRow = screen_.labelLineShown ? Screen::kScrollRows : Screen::kRows;
    for (int row = 1; row <= lastRow; ++row) blankRow(row, screen_.fg, screen_.bg);
    screen_.cursorRow = 1;
    screen_.cursorCol = 1;
    screen_.pendingLineEnd = false;
}

void TextConsole::setWidth(int columns) {
    if (columns != 40 && columns != 80) stopWithError(errors::kIllegalFunctionCall);
    // Asking for the width already set keeps the text, the cursor and its shape.
    if (columns == screen_.width) return;
    screen_.width = columns;
    // A mode switch: the text area comes up light grey on black; row 25 takes the current colours.
    for (int row = 1; row <= Screen::kScrollRows; ++row) blankRow(row, 7, 0);
    blankRow(Screen::kRows, screen_.fg, screen_.bg);
    screen_.cursorRow = 1;
    screen_.cursorCol = 1;
    screen_.pendingLineEnd = false;
    screen_.cursorStart = 7;
    screen_.cursorStop = 7;
}

void TextConsole::setColour(int foreground, int background, int border) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15 || border < 0 || border > 15)
        stopWithError(errors::kIllegalFunctionCall);
    screen_.fg = foreground;
    screen_.bg = background;
    screen_.border = border;
}

void TextConsole::keyLineOff() {
    if (screen_.labelLineShown) blankRow(Screen::kRows, screen_.fg, screen_.bg);
    screen_.labelLineShown = false;
}

void TextConsole::setTextMode() {
    // The display is in colour text mode 0 from the start and never leaves it.
}

void TextConsole::checkPosition(int row, int column) {
    const int lastRow = screen_.labelLineShown ? Screen::kScrollRows : Screen::kRows;
    if (row < 1 || row > lastRow || column < 1 || column > screen_.width)
        stopWithError(errors::kIllegalFunctionCall);
}

void TextConsole::locate(int row, int column) {
    checkPosition(row, column);
    screen_.cursorRow = row;
    screen_.cursorCol = column;
    // Without this, a line filled before the move would push the next character off the position
    // just set.
    screen_.pendingLineEnd = false;
}

void TextConsole::locate(int row, int column, int visible) {
    if (visible != 0 && visible != 1) stopWithError(errors::kIllegalFunctionCall);
    locate(row, column);
    screen_.cursorVisible = visible == 1;
}

void TextConsole::locate(int row, int column, int visible, int startLine, int stopLine) {
    if (startLine < 0 || startLine > 31 || stopLine < 0 || stopLine > 31)
        stopWithError(errors::kIllegalFunctionCall);
    // The shape lines are checked above and the other arguments in this call, so a bad one leaves
    // the cursor as it was.
    locate(row, column, visible);
    screen_.cursorStart = startLine;
    screen_.cursorStop = stopLine;
}

void TextConsole::restoreDisplay() {
    // The last screen's text is blanked only when the width has to change back; otherwise it stays
    // readable.
    if (screen_.width != startWidth_) {
        screen_.width = startWidth_;
        for (int row = 1; row <= Screen::kRows; ++row) blankRow(row, 7, 0);
        screen_.cursorRow = 1;
        screen_.cursorCol = 1;
        screen_.pendingLineEnd = false;
    }
    screen_.labelLineShown = false;
    screen_.cursorStart = startCursorStart_;
    screen_.cursorStop = startCursorStop_;
    terminal_.show(screen_);
}

// --- keyboard -------------------------------------------------------------------------------

std::string TextConsole::pollKey() {
    return terminal_.readKey();
}

std::string TextConsole::awaitKey() {
    for (;;) {
        // A key typed ahead is returned without drawing. A wait can end with no key, so the screen
        // is shown again before each sleep.
        std::string key = pollKey();
        if (!key.empty()) return key;
        terminal_.show(screen_);
        terminal_.waitForInput();
    }
}

void TextConsole::beep() {
    terminal_.bell();
}
