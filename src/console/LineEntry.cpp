// Line entry: the "? " prompt, an edited entry line with echo, and the reading of what was typed.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "console/EntryParsing.h"
#include "console/Keys.h"
#include "console/TextConsole.h"

namespace {

// Where the entry stands on the screen: the row of its prompt and the column of its first
// character, which is width + 1 when the prompt filled its row. Wrapping may push the entry past
// row 24, in which case the scroll area scrolls and the entry moves up.
struct EntryPlace {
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

// Tab is a key that gives a character: it goes into the entry like any other, and its echo is a
// blank.
constexpr char kTab = 9;
std::uint8_t echoOf(char c) {
    return static_cast<std::uint8_t>(c == kTab ? ' ' : c);
}

}  // namespace

void TextConsole::setScrollRepair(ScrollRepair repair) {
    scrollRepair_ = std::move(repair);
    scrolled_ = false;
}

void TextConsole::repairAfterScroll(int freeRows) {
    if (!scrolled_) return;
    scrolled_ = false;
    if (!scrollRepair_) return;
    const int row = screen_.cursorRow;
    const int col = screen_.cursorCol;
    const bool pending = screen_.pendingLineEnd;
    scrollRepair_(std::max(freeRows, 0));
    screen_.cursorRow = row;
    screen_.cursorCol = col;
    screen_.pendingLineEnd = pending;
    scrolled_ = false;
}

std::string TextConsole::lineEntry() {
    printText("? ");
    EntryPlace place{screen_.cursorRow, screen_.pendingLineEnd ? screen_.width + 1 : screen_.cursorCol,
                     screen_.width};

    std::string entry;
    std::size_t cursor = 0;
    std::size_t drawn = 0;  // how many cells the entry covered when last drawn
    bool insertMode = false;

    // Scrolls until the cell at `offset` lies inside the scroll area.
    auto reach = [&](std::size_t offset) {
        while (place.rowAt(offset) > Screen::kScrollRows) {
            scrollUp();
            --place.row;
        }
    };
    auto redraw = [&] {
        const std::size_t cells = std::max(entry.size(), drawn);
        if (cells > 0) reach(place.offsetOf(cells - 1));
        // Behind a last character in the last column the cursor stays on it with the line end
        // pending, as printed text leaves it.
        const std::size_t offset = place.offsetOf(cursor);
        const bool pending = cursor == entry.size() && offset > 0 && place.colAt(offset) == 1;
        const std::size_t cursorAt = pending ? offset - 1 : offset;
        reach(cursorAt);
        for (std::size_t i = 0; i < cells; ++i)
            screen_.at(place.rowAt(place.offsetOf(i)), place.colAt(place.offsetOf(i))) = {
                i < entry.size() ? echoOf(entry[i]) : std::uint8_t{' '},
                static_cast<std::uint8_t>(screen_.fg), static_cast<std::uint8_t>(screen_.bg)};
        drawn = entry.size();
        screen_.cursorRow = place.rowAt(cursorAt);
        screen_.cursorCol = place.colAt(cursorAt);
        screen_.pendingLineEnd = pending;
    };

    screen_.inLineEntry = true;
    redraw();
    for (;;) {
        repairAfterScroll(place.row - 1);
        const std::string key = awaitKey();
        if (key.size() == 1) {
            const char c = key[0];
            if (c == keys::kEnter) break;
            if (c == keys::kCtrlC) {
                cursor = entry.size();
                redraw();
                screen_.inLineEntry = false;
                writeRaw("*Break*");
                breakStop();
            }
            if (c == keys::kBackspace) {
                if (cursor > 0) entry.erase(--cursor, 1);
            } else if (c == keys::kEscape) {
                entry.clear();
                cursor = 0;
            } else if (static_cast<unsigned char>(c) >= 32 || c == kTab) {
                const bool grows = insertMode || cursor == entry.size();
                if (grows && entry.size() >= kEntryLimit) {
                    beep();
                    continue;
                }
                if (grows)
                    entry.insert(cursor, 1, c);
                else
                    entry[cursor] = c;
                ++cursor;
            }
        } else if (key.size() == 2 && key[0] == '\0') {
            switch (static_cast<unsigned char>(key[1])) {
                case keys::Left: if (cursor > 0) --cursor; break;
                case keys::Right: if (cursor < entry.size()) ++cursor; break;
                case keys::Home: cursor = 0; break;
                case keys::End: cursor = entry.size(); break;
                case keys::Delete: if (cursor < entry.size()) entry.erase(cursor, 1); break;
                case keys::Insert: insertMode = !insertMode; break;
                case keys::Up:
                case keys::Down: beep(); break;
                default: break;
            }
        }
        redraw();
    }
    screen_.inLineEntry = false;
    // The line is ended from the row the cursor stands on; a pending line end is this one.
    endLine();
    repairAfterScroll(Screen::kScrollRows);
    return entry;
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
    for (;;) {
        const ParsedNumber number = parseNumber(lineEntry());
        if (number.kind == ParsedNumber::Kind::Valid) return number.value;
        rejectEntry(number.kind == ParsedNumber::Kind::Overflow);
    }
}

std::string TextConsole::inputText() {
    for (;;) {
        if (auto text = parseText(lineEntry())) return *text;
        rejectEntry(false);
    }
}
