// Line entry: the "? " prompt, an edited entry line with echo, and the reading of what was typed.
#include <algorithm>
#include <cstdint>

#include "console/EntryParsing.h"
#include "console/LineEditor.h"
#include "console/TextConsole.h"

// Where a line entry stands on the screen: the row of its prompt and the column of its first
// character, which is width + 1 when the prompt filled its row. Wrapping may push the entry past
// row 24, in which case the scroll area scrolls and the entry moves up.
struct TextConsole::EntryLine {
    int row;
    int col;
    int width;
    // Counted in cells from column 1 of the prompt's row.
    std::size_t offsetOf(std::size_t index) const { return static_cast<std::size_t>(col - 1) + index; }
    int rowAt(std::size_t offset) const {
        return row + static_cast<int>(offset / static_cast<std::size_t>(width));
    }
    int colAt(std::size_t offset) const {
        return static_cast<int>(offset % static_cast<std::size_t>(width)) + 1;
    }
};

namespace {

// Tab goes into the entry like any other character, and its echo is a blank.
std::uint8_t echoOf(char c) {
    return static_cast<std::uint8_t>(c == LineEditor::kTab ? ' ' : c);
}

}  // namespace

void TextConsole::keepRowsAboveEntries(int rows) {
    keptRows_ = std::clamp(rows, 0, Screen::kScrollRows);
    scrolled_ = false;
}

void TextConsole::putBackAfterScroll(int freeRows) {
    if (!scrolled_) return;
    scrolled_ = false;
    // Each row put back whole, as far as the screen is wide, and none of it an entry's echo any more.
    const auto width = static_cast<std::size_t>(screen_.width);
    for (int row = 1; row <= std::min(freeRows, keptRows_); ++row) {
        const Screen::Row& was = kept_[static_cast<std::size_t>(row - 1)];
        std::copy_n(was.begin(), width, screen_.row(row).begin());
        auto& echoed = echoed_[static_cast<std::size_t>(row - 1)];
        for (std::size_t col = 0; col < width; ++col) echoed.reset(col);
    }
}

void TextConsole::keepRows() {
    // Read through the rows themselves: a look is no write, and the frame writer is told of none.
    for (int row = 1; row <= keptRows_; ++row)
        kept_[static_cast<std::size_t>(row - 1)] = screen_.cells[static_cast<std::size_t>(row - 1)];
}

void TextConsole::drawEntry(EntryLine& line, const LineEditor& editor) {
    const std::string& text = editor.text();
    // Scrolls until the cell at `offset` lies inside the scroll area.
    auto reach = [&](std::size_t offset) {
        while (line.rowAt(offset) > Screen::kScrollRows) {
            scrollUp();
            --line.row;
        }
    };
    if (!text.empty()) reach(line.offsetOf(text.size() - 1));
    // Behind a last character in the last column the cursor stays on it with the line end pending,
    // as printed text leaves it.
    const std::size_t offset = line.offsetOf(editor.cursor());
    const bool pending = editor.cursor() == text.size() && offset > 0 && line.colAt(offset) == 1;
    const std::size_t cursorAt = pending ? offset - 1 : offset;
    reach(cursorAt);
    // Every cell of an earlier echo goes blank, this entry's own beyond its end and what an entry
    // before it left; then the entry is drawn, and its cells are its echo.
    const Cell blank{' ', static_cast<std::uint8_t>(screen_.fg), static_cast<std::uint8_t>(screen_.bg)};
    for (int row = 1; row <= Screen::kRows; ++row) {
        auto& echoed = echoed_[static_cast<std::size_t>(row - 1)];
        for (int col = 1; echoed.any() && col <= Screen::kMaxWidth; ++col) {
            if (!echoed.test(static_cast<std::size_t>(col - 1))) continue;
            screen_.at(row, col) = blank;
            echoed.reset(static_cast<std::size_t>(col - 1));
        }
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int row = line.rowAt(line.offsetOf(i));
        const int col = line.colAt(line.offsetOf(i));
        screen_.at(row, col) = {echoOf(text[i]), blank.fg, blank.bg};
        echoed_[static_cast<std::size_t>(row - 1)].set(static_cast<std::size_t>(col - 1));
    }
    screen_.cursorRow = line.rowAt(cursorAt);
    screen_.cursorCol = line.colAt(cursorAt);
    screen_.pendingLineEnd = pending;
}

std::string TextConsole::lineEntry() {
    printText("? ");
    EntryLine line{screen_.cursorRow, screen_.pendingLineEnd ? screen_.width + 1 : screen_.cursorCol,
                   screen_.width};
    const int startRow = line.row;
    LineEditor editor;

    screen_.inLineEntry = true;
    drawEntry(line, editor);
    for (;;) {
        putBackAfterScroll(line.row - 1);
        const LineEditor::Outcome outcome = editor.apply(awaitKey());
        if (outcome == LineEditor::Outcome::Done) break;
        if (outcome == LineEditor::Outcome::Refused) {
            beep();
            continue;
        }
        drawEntry(line, editor);
        if (outcome == LineEditor::Outcome::Break) {
            screen_.inLineEntry = false;
            writeRaw("*Break*");
            breakStop();
        }
    }
    screen_.inLineEntry = false;
    // The entry as far as the row the cursor stands on is what stays on the screen, as printed text
    // would. A tail below that row is left to the next entry, which blanks it, or to the screen
    // that follows the dialogue.
    for (int row = 1; row <= screen_.cursorRow; ++row) echoed_[static_cast<std::size_t>(row - 1)].reset();
    // The line is ended from the row the cursor stands on; a pending line end is this one.
    endLine();
    putBackAfterScroll(Screen::kScrollRows);
    if (line.row != startRow) entryClimbed_ = true;
    return editor.text();
}

void TextConsole::putBackAfterInput() {
    // An entry that climbed and was then shortened ends high up, on rows the putting back during
    // the entry left to it; a rejection and the next entry then follow there, with no scroll that
    // calls for it. So an input that had such an entry puts the kept rows back once more at its end.
    if (!entryClimbed_) return;
    entryClimbed_ = false;
    scrolled_ = true;
    putBackAfterScroll(Screen::kScrollRows);
}

void TextConsole::rejectEntry(bool overflow) {
    if (overflow) {
        endLine();
        writeRaw("Overflow");
    }
    endLine();
    writeRaw("Redo from start");
    endLine();
}

float TextConsole::inputNumber() {
    entryClimbed_ = false;
    keepRows();
    for (;;) {
        const ParsedNumber number = parseNumber(lineEntry());
        if (number.kind == ParsedNumber::Kind::Valid) {
            putBackAfterInput();
            return number.value;
        }
        rejectEntry(number.kind == ParsedNumber::Kind::Overflow);
    }
}

std::string TextConsole::inputText() {
    entryClimbed_ = false;
    keepRows();
    for (;;) {
        if (auto text = parseText(lineEntry())) {
            putBackAfterInput();
            return *text;
        }
        rejectEntry(false);
    }
}
