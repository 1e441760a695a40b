// The caller board: 75 numbers under B I N G O, the side panel and the menu of four keys.
#include "board/BoardScreen.h"

#include <array>
#include <string>

#include "console/YesNo.h"
#include "cp437/Cp437.h"
#include "run/Program.h"

namespace {

// Rows 1 to 19: the board and its panel. Every text fills 40 columns.
// clang-format off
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
// clang-format on

// Rows 20 to 22: the rule and the key legend.
// clang-format off
constexpr std::array<std::string_view, 3> kMenu{
    "----------------------------------------",
    "  1 = Pick Number   2 = Verify Winner   ",
    "  E = End Game      P = Print Cards     ",
};
// clang-format on

static_assert([] {
    // Checked while compiling, because the code below cuts and replaces fields by column without
    // testing the length. The board texts are counted after _cp has converted them, when one
    // character is one byte; as UTF-8 the line-drawing characters would take several.
    for (auto row : kBoard)
        if (row.size() != 40) return false;
    for (auto row : kMenu)
        if (row.size() != 40) return false;
    return true;
}());
// The menu follows the board without a gap: 19 board rows put the rule in row 20. drawBoard()
// counts on this when it takes the row after the board from kMenu[0].
static_assert(kBoard.size() + 1 == board::kRuleRow && kMenu.size() == 3);
// showOrdinal() writes the ordinal into the copy of the panel's bottom title, and drawBoard()
// restores letter and number under a single row test, so each pair has to share a row.
static_assert(board::kOrdinal.row == board::kPanelBottom.row &&
              board::kPickNumber.row == board::kPickLetter.row);

}  // namespace

namespace board {

void locate(TextConsole& console, Place place) {
    console.locate(place.row, place.column);
}

void printAt(TextConsole& console, Place place, std::string_view text) {
    locate(console, place);
    console.printLine(text);
}

// The question is wrapped in a lambda so that awaitYesNo() can put it again in the same row. The
// lambda refers to locals of this call and must not be kept beyond it.
bool askYesNo(TextConsole& console, std::string_view question) {
    auto ask = [&] { printAt(console, {kPromptBottom, 1}, question); };
    ask();
    return isYes(awaitYesNo(console, ask));
}

void showPanelTitle(TextConsole& console, std::string_view top, std::string_view bottom) {
    printAt(console, kPanelTop, top);
    printAt(console, kPanelBottom, bottom);
}

void showOrdinal(Program& program) {
    locate(program.console, kOrdinal);
    program.console.printUsing("##", {static_cast<double>(program.game.callCount + 1)});
}

void showPickLetter(TextConsole& console, std::string_view letter) {
    printAt(console, kPickLetter, letter);
}

void showPickNumber(TextConsole& console, std::string_view text) {
    printAt(console, kPickNumber, text);
}

void showPickNumber(TextConsole& console, float number) {
    locate(console, kPickNumber);
    console.printUsing("##", {static_cast<double>(number)});
}

void printNewBoard(TextConsole& console) {
    for (std::string_view row : kBoard) console.printLine(row);
}

void printMenu(TextConsole& console) {
    for (std::string_view row : kMenu) {
        std::string text(row);
        // The texts are 40 columns wide; on an 80-column screen the other 40 are filled with
        // blanks, which wipes out whatever stood to the right.
        text.resize(static_cast<std::size_t>(console.screen().width), ' ');
        console.printLine(text);
    }
}

// Blanks the entry row and the one at kBelowEntry, where the tail of a long entry can stand.
void clearEntryRow(TextConsole& console) {
    const std::string blanks(static_cast<std::size_t>(console.screen().width), ' ');
    printAt(console, {kEntryRow, 1}, blanks);
    locate(console, {kBelowEntry, 1});
    console.printText(blanks);
}

BoardKeeper::BoardKeeper(TextConsole& console) : console_(console) {
    console_.keepRowsAboveEntries(kRuleRow);
}

BoardKeeper::~BoardKeeper() {
    console_.keepRowsAboveEntries(0);
}

}  // namespace board
