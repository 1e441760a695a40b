// The caller board: 75 numbers under B I N G O, the side panel and the menu of four keys.
#include "board/BoardScreen.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "board/NumberCalling.h"
#include "console/Cp437.h"
#include "console/PrintUsing.h"
#include "flow/Program.h"

namespace {

// Rows 1 to 19: the board and its panel. Every text fills 40 columns.
constexpr std::array<std::string_view, 19> kBoard{
    "╔════════════════════════╗              "_cp,
    "║  B    I    N    G    O ║              "_cp,
    "╠════╬════╬════╬════╬════╣              "_cp,
    "║  1 │ 16 │ 31 │ 46 │ 61 ║              "_cp,
    "║  2 │ 17 │ 32 │ 47 │ 62 ║              "_cp,
    "║  3 │ 18 │ 33 │ 48 │ 63 ║              "_cp,
    "║  4 │ 19 │ 34 │ 49 │ 64 ║ ┌─────────┐  "_cp,
    "║  5 │ 20 │ 35 │ 50 │ 65 ║ │ PICKING │  "_cp,
    "║  6 │ 21 │ 36 │ 51 │ 66 ║ │NUMBER  1│  "_cp,
    "║  7 │ 22 │ 37 │ 52 │ 67 ║ ├────┬────┤  "_cp,
    "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  X │ XX │  "_cp,
    "║  9 │ 24 │ 39 │ 54 │ 69 ║ └────┴────┘  "_cp,
    "║ 10 │ 25 │ 40 │ 55 │ 70 ║              "_cp,
    "║ 11 │ 26 │ 41 │ 56 │ 71 ║ Enter your   "_cp,
    "║ 12 │ 27 │ 42 │ 57 │ 72 ║ choice from  "_cp,
    "║ 13 │ 28 │ 43 │ 58 │ 73 ║ below:       "_cp,
    "║ 14 │ 29 │ 44 │ 59 │ 74 ║              "_cp,
    "║ 15 │ 30 │ 45 │ 60 │ 75 ║              "_cp,
    "╚════╩════╩════╩════╩════╝              "_cp,
};

// Rows 20 to 22: the rule and the key legend.
constexpr std::array<std::string_view, 3> kMenu{
    "----------------------------------------",
    "  1 = Pick Number   2 = Verify Winner   ",
    "  E = End Game      P = Print Cards     ",
};

static_assert([] {
    for (auto row : kBoard)
        if (row.size() != 40) return false;
    for (auto row : kMenu)
        if (row.size() != 40) return false;
    return true;
}());

// The panel's fields in the board texts: row 8 and row 9 from column 29, the letter at column 31
// and the number at column 35 of row 11.
constexpr std::size_t kTitleColumn = 28;  // 0-based
constexpr std::size_t kTitleWidth = 9;
constexpr std::size_t kLetterColumn = 30;
constexpr std::size_t kNumberColumn = 34;

std::string formatted(float value) {
    const double values[] = {static_cast<double>(value)};
    std::string text;
    formatUsing("##", values, text);
    return text;
}

}  // namespace

namespace board {

void showPanelTitle(Program& program, std::string_view top, std::string_view bottom) {
    TextConsole& console = program.console;
    console.locate(8, 29);
    console.printLine(top);
    console.locate(9, 29);
    console.printLine(bottom);
    program.game.panelTop = top;
    program.game.panelBottom = bottom;
}

void showOrdinal(Program& program) {
    GameState& game = program.game;
    const auto ordinal = static_cast<float>(game.callCount + 1);
    program.console.locate(9, 36);
    program.console.printUsing("##", {static_cast<double>(ordinal)});
    game.panelBottom.resize(kTitleWidth, ' ');
    game.panelBottom.replace(7, 2, formatted(ordinal));
}

void showPickLetter(Program& program, std::string_view letter) {
    program.console.locate(11, 31);
    program.console.printLine(letter);
    program.game.panelLetter = letter;
}

void showPickNumber(Program& program, std::string_view text) {
    program.console.locate(11, 35);
    program.console.printLine(text);
    program.game.panelNumber = text;
}

void showPickNumber(Program& program, float number) {
    program.console.locate(11, 35);
    program.console.printUsing("##", {static_cast<double>(number)});
    program.game.panelNumber = formatted(number);
}

void drawBoard(Program& program, int rows) {
    const GameState& game = program.game;
    const int last = std::min(rows, static_cast<int>(kBoard.size()) + 1);
    for (int row = 1; row <= last; ++row) {
        std::string text(row <= static_cast<int>(kBoard.size()) ? kBoard[static_cast<std::size_t>(row - 1)]
                                                                : kMenu[0]);
        for (const NumberColumn& column : kNumberColumns) {
            const int n = row - column.rowOffset;
            if (n < column.first || n > column.last || !game.isCalled(n)) continue;
            text[static_cast<std::size_t>(column.openColumn - 1)] = '[';
            text[static_cast<std::size_t>(column.closeColumn - 1)] = ']';
        }
        if (row == 8) text.replace(kTitleColumn, game.panelTop.size(), game.panelTop);
        if (row == 9) text.replace(kTitleColumn, game.panelBottom.size(), game.panelBottom);
        if (row == 11) {
            text.replace(kLetterColumn, game.panelLetter.size(), game.panelLetter);
            text.replace(kNumberColumn, game.panelNumber.size(), game.panelNumber);
        }
        // On a wider screen the rest of the row is blank, as the new game left it.
        text.resize(static_cast<std::size_t>(program.console.screen().width), ' ');
        program.console.locate(row, 1);
        program.console.printLine(text);
    }
}

void printNewBoard(Program& program) {
    GameState& game = program.game;
    for (std::string_view row : kBoard) program.console.printLine(row);
    game.panelTop = kBoard[7].substr(kTitleColumn, kTitleWidth);
    game.panelBottom = kBoard[8].substr(kTitleColumn, kTitleWidth);
    game.panelLetter = kBoard[10].substr(kLetterColumn, 1);
    game.panelNumber = kBoard[10].substr(kNumberColumn, 2);
}

void printMenu(TextConsole& console) {
    for (std::string_view row : kMenu) console.printLine(row);
}

void clearEntryRow(TextConsole& console) {
    console.locate(kMessageRow, 1);
    console.printLine(std::string(static_cast<std::size_t>(console.screen().width), ' '));
}

BoardKeeper::BoardKeeper(Program& program) : console_(program.console) {
    console_.setScrollRepair([&program](int freeRows) { drawBoard(program, freeRows); });
}

BoardKeeper::~BoardKeeper() {
    console_.setScrollRepair({});
}

}  // namespace board
