// The program's own text screen: 25 rows of cells, the cursor and the colours. The terminal only
// shows it; every rule about what appears where lives in TextConsole, which owns one of these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct Cell {
    std::uint8_t ch = ' ';  // code page 437 byte
    std::uint8_t fg = 7;    // 0 to 31; 16 to 31 blink
    std::uint8_t bg = 0;    // 0 to 15
    bool operator==(const Cell&) const = default;
};

struct Screen {
    static constexpr int kRows = 25;
    static constexpr int kScrollRows = 24;  // line ends scroll rows 1 to 24 only
    static constexpr int kMaxWidth = 80;

    using Row = std::array<Cell, kMaxWidth>;

    int width = 80;
    std::array<Row, kRows> cells{};
    // A stamp per row, new whenever the row may have been written (through the non-const at() or
    // row()): a row whose stamp is the one it had when it was drawn is unchanged. Stamps come from
    // one count for all screens, so a copy keeps them and no two writes share one.
    std::array<std::uint64_t, kRows> rowStamp{};

    int cursorRow = 1;  // 1-based
    int cursorCol = 1;
    bool pendingLineEnd = false;  // a character went into the last column

    bool cursorVisible = false;  // as set by locate
    bool inLineEntry = false;    // the cursor is shown while a line entry waits
    int cursorStart = 7;         // scan lines of the cursor shape, 0 to 31
    int cursorStop = 7;

    int fg = 7;
    int bg = 0;
    int border = 0;
    bool labelLineShown = false;

    const Cell& at(int row, int col) const { return cells[row - 1][col - 1]; }
    Cell& at(int row, int col) {
        touch(row);
        return cells[row - 1][col - 1];
    }
    const Row& row(int r) const { return cells[r - 1]; }
    Row& row(int r) {
        touch(r);
        return cells[r - 1];
    }
    void touch(int row) { rowStamp[row - 1] = ++lastStamp; }
    // Makes this screen the same as `other`, copying only the rows whose stamps differ: two rows
    // with the same stamp hold the same cells, since no two writes share a stamp and a copy keeps
    // it. An update that changes one row copies one row, not the whole screen.
    void assignChanged(const Screen& other) {
        for (std::size_t r = 0; r < cells.size(); ++r) {
            if (rowStamp[r] == other.rowStamp[r]) continue;
            cells[r] = other.cells[r];
            rowStamp[r] = other.rowStamp[r];
        }
        width = other.width;
        cursorRow = other.cursorRow;
        cursorCol = other.cursorCol;
        pendingLineEnd = other.pendingLineEnd;
        cursorVisible = other.cursorVisible;
        inLineEntry = other.inLineEntry;
        cursorStart = other.cursorStart;
        cursorStop = other.cursorStop;
        fg = other.fg;
        bg = other.bg;
        border = other.border;
        labelLineShown = other.labelLineShown;
    }
    bool cursorShown() const { return cursorVisible || inLineEntry; }
    // The code page 437 bytes of one row, `width` of them.
    std::string rowText(int row) const {
        std::string s;
        for (int c = 1; c <= width; ++c) s += static_cast<char>(at(row, c).ch);
        return s;
    }

   private:
    static inline std::uint64_t lastStamp = 0;
};
// A member added to Screen must be copied by assignChanged too (the size, as a 64-bit build lays it
// out, is there to say so).
static_assert(sizeof(void*) != 8 || sizeof(Screen) == 6248, "copy the new member in Screen::assignChanged");
