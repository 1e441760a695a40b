// Whether the caller board stands on its own rows and brackets exactly the called numbers.
#pragma once

#include <string>
#include <vector>

#include "console/Screen.h"
#include "cp437/Cp437.h"
#include "run/GameState.h"
#include "support/BoardRows.h"

namespace boardcheck {

// The panel's fields, which the actions write; everything else on rows 1 to 20 is fixed.
inline bool isPanelField(int row, int col) {
    if (row == 8 || row == 9) return col >= 29 && col <= 37;
    if (row == 11) return col == 31 || col == 35 || col == 36;
    return false;
}

// The number whose bracket cell (row, col) is, with the bracket it takes; 0 for any other cell.
inline int bracketOwner(int row, int col, char& bracket) {
    if (row < 4 || row > 18) return 0;
    for (int c = 0; c < 5; ++c) {
        if (col == 5 * c + 2 || col == 5 * c + 5) {
            bracket = col == 5 * c + 2 ? '[' : ']';
            return 15 * c + row - 3;
        }
    }
    return 0;
}

// What is wrong with the board on rows 1 to `lastRow` (the rule row 20 unless told), or "" when
// nothing is: every cell of columns 1 to 40 but the panel's fields as a new game draws it, except
// that the bracket cells either side of a number hold "[" and "]" when `game` has it called and
// blanks when not; on a wider screen the rest of these rows blank.
inline std::string boardFault(const Screen& screen, const GameState& game, int lastRow = 20) {
    static const std::vector<std::string> kExpected = [] {
        std::vector<std::string> rows;
        for (std::size_t r = 0; r < 20; ++r) {
            rows.push_back(cp437::fromUtf8(kFreshBoardRows[r]));
            rows.back().resize(Screen::kMaxWidth, ' ');
        }
        return rows;
    }();
    for (int row = 1; row <= lastRow; ++row) {
        const std::string& expected = kExpected[static_cast<std::size_t>(row - 1)];
        for (int col = 1; col <= screen.width; ++col) {
            if (isPanelField(row, col)) continue;
            char want = expected[static_cast<std::size_t>(col - 1)];
            char bracket = ' ';
            if (const int n = bracketOwner(row, col, bracket); n != 0)
                want = game.isCalled(n) ? bracket : ' ';
            const auto found = static_cast<char>(screen.at(row, col).ch);
            if (found != want)
                return "row " + std::to_string(row) + ", column " + std::to_string(col) + ": \"" +
                       cp437::toUtf8(std::string(1, found)) + "\" where \"" +
                       cp437::toUtf8(std::string(1, want)) + "\" belongs";
        }
    }
    return {};
}

}  // namespace boardcheck
