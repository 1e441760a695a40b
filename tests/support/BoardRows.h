// The board of a new game as the user sees it: rows 1 to 22, trailing blanks removed.
#pragma once

#include <string>
#include <vector>

// Holds the expected board as UTF-8 text, entry r being screen row r + 1. boardFault converts the
// first 20 entries to CP437 and pads them with blanks, so order and column positions matter: 17
// stands on row 5, and the blanks at columns 7 and 10 are its bracket cells.
inline const std::vector<std::string> kFreshBoardRows = {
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
};
