// Line entry: the "? " prompt, an edited entry line with echo, and the reading of what was typed.
#include <algorithm>

#include "console/EntryParsing.h"
#include "console/Keys.h"
#include "console/TextConsole.h"

namespace {

// Where the entry stands on the screen: its first character's row and column. Wrapping may push
// it past row 24, in which case the scroll area scrolls and the entry moves up.
struct EntryPlace {
    int row;
    int col;
    int width;
    int rowOf(std::size_t index) const { return row + static_cast<int>((col - 1 + index) / width); }
    int colOf(std::size_t index) const { return static_cast<int>((col - 1 + index) % width) + 1; }
};

}  // namespace

std::string TextConsole::lineEntry() {
    printText("? ");
    EntryPlace place{screen_.cursorRow, screen_.cursorCol, screen_.width};
    if (screen_.pendingLineEnd) place = {screen_.cursorRow + 1, 1, screen_.width};

    std::string entry;
    std::size_t cursor = 0;
    std::size_t drawn = 0;  // how many cells the entry covered when last drawn
    bool insertMode = false;

    // Scrolls until the cell of `index` lies inside the scroll area.
    auto reach = [&](std::size_t index) {
        while (place.rowOf(index) > Screen::kScrollRows) {
            scrollUp();
            --place.row;
        }
    };
    auto redraw = [&] {
        const std::size_t cells = std::max(entry.size(), drawn);
        if (cells > 0) reach(cells - 1);
        reach(cursor);
        for (std::size_t i = 0; i < cells; ++i)
            screen_.at(place.rowOf(i), place.colOf(i)) = {
                static_cast<std::uint8_t>(i < entry.size() ? entry[i] : ' '),
                static_cast<std::uint8_t>(screen_.fg), static_cast<std::uint8_t>(screen_.bg)};
        drawn = entry.size();
        screen_.cursorRow = place.rowOf(cursor);
        screen_.cursorCol = place.colOf(cursor);
        screen_.pendingLineEnd = false;
    };

    screen_.inLineEntry = true;
    redraw();
    for (;;) {
        const std::string key = awaitKey();
        if (key.size() == 1) {
            const char c = key[0];
            if (c == keys::kEnter) break;
            if (c == keys::kCtrlC) {
                reach(entry.size());
                screen_.cursorRow = place.rowOf(entry.size());
                screen_.cursorCol = place.colOf(entry.size());
                screen_.inLineEntry = false;
                writeRaw("*Break*");
                breakStop();
            }
            if (c == keys::kBackspace) {
                if (cursor > 0) entry.erase(--cursor, 1);
            } else if (c == keys::kEscape) {
                entry.clear();
                cursor = 0;
            } else if (static_cast<unsigned char>(c) >= 32) {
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
    // The line is ended from the row the cursor stands on.
    endLine();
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
