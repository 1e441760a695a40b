// What the caller's screens look like in the terminal, and the keys that lead to them.
#pragma once

#include <string>
#include <vector>

#include "PtySession.h"

namespace e2e {

inline const std::vector<std::string> kBoardRows = {
    "╔════════════════════════╗",
    "║  B    I    N    G    O ║",
    "╠════╬════╬════╬════╬════╣",
    "║  1 │ 16 │ 31 │ 46 │ 61 ║",
    "║  2 │ 17 │ 32 │ 47 │ 62 ║",
    "║  3 │ 18 │ 33 │ 48 │ 63 ║",
    "║  4 │ 19 │ 34 │ 49 │ 64 ║ ┌─────────┐",
    "║  5 │ 20 │ 35 │ 50 │ 65 ║ │ PICKING │",
    "║  6 │ 21 │ 36 │ 51 │ 66 ║ │NUMBER  1│",
    "║  7 │ 22 │ 37 │ 52 │ 67 ║ ├────┬────┤",
    "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  X │ XX │",
    "║  9 │ 24 │ 39 │ 54 │ 69 ║ └────┴────┘",
    "║ 10 │ 25 │ 40 │ 55 │ 70 ║",
    "║ 11 │ 26 │ 41 │ 56 │ 71 ║ Enter your",
    "║ 12 │ 27 │ 42 │ 57 │ 72 ║ choice from",
    "║ 13 │ 28 │ 43 │ 58 │ 73 ║ below:",
    "║ 14 │ 29 │ 44 │ 59 │ 74 ║",
    "║ 15 │ 30 │ 45 │ 60 │ 75 ║",
    "╚════╩════╩════╩════╩════╝",
    "----------------------------------------",
    "  1 = Pick Number   2 = Verify Winner",
    "  E = End Game      P = Print Cards",
    "",
    "",
    "",
};

inline constexpr std::string_view kGraphicsQuestion =
    "  * * *  Does your monitor display GRAPHICS?  (Y/N)  * * *";
inline constexpr std::string_view kColourQuestion =
    "  * * *  Does your monitor display in COLOR?  (Y/N)  * * *";
inline constexpr std::string_view kPrinterQuestion =
    "  * * *  Is your printer IBM Dot-Matrix compatible? (Y/N)  * * *";
inline constexpr std::string_view kPlayAnother = " PLAY ANOTHER GAME (Y/N)? ";

// The fresh board at its menu wait: all 25 rows, the cursor shown beside "below:".
inline ::testing::AssertionResult waitForBoard(PtySession& s) {
    return s.waitFor(
        [&] {
            return s.rowsText(1, 25) == kBoardRows && s.cursorVisible() && s.cursorRow() == 16 &&
                   s.cursorCol() == 35;
        },
        "the fresh board with the cursor at row 16, column 35");
}

// A question on row `row` of an otherwise empty screen.
inline ::testing::AssertionResult waitForQuestion(PtySession& s, int row, std::string_view question) {
    std::vector<std::string> rows(25);
    rows[static_cast<std::size_t>(row - 1)] = std::string(question);
    return s.waitForRows(1, rows);
}

// From the notice to the first menu wait: no instructions, then the three set-up answers (the colour
// answer only when graphics is yes).
inline ::testing::AssertionResult answerToBoard(PtySession& s, char graphics = 'y', char colour = 'n',
                                                char printer = 'y') {
    if (auto shown = s.waitForText("Do you need instructions?"); !shown) return shown;
    s.sendKeys("n");
    if (auto shown = waitForQuestion(s, 3, kGraphicsQuestion); !shown) return shown;
    s.sendKeys(std::string(1, graphics));
    if (graphics == 'y' || graphics == 'Y') {
        if (auto shown = waitForQuestion(s, 3, kColourQuestion); !shown) return shown;
        s.sendKeys(std::string(1, colour));
    }
    if (auto shown = waitForQuestion(s, 3, kPrinterQuestion); !shown) return shown;
    s.sendKeys(std::string(1, printer));
    return waitForBoard(s);
}

}  // namespace e2e
