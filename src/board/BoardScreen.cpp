// The caller board: 75 numbers under B I N G O, the side panel and the menu of four keys.
#include "board/BoardScreen.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "console/PrintUsing.h"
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

// A row of the board texts, and a field's first character in its row.
constexpr std::string_view boardRow(board::Place place) {
    // Places count rows and columns from 1 as the screen does, the texts from 0: row 8 is
    // kBoard[7].
    return kBoard[static_cast<std::size_t>(place.row - 1)];
}
constexpr std::size_t fieldStart(board::Place place) {
    return static_cast<std::size_t>(place.column - 1);
}

// Uses the same "##" picture as the printing on the screen, so the text kept for a redraw matches
// what is shown: 5 becomes a blank and a 5, two columns wide.
std::string formatted(float value) {
    const double values[] = {static_cast<double>(value)};
    std::string text;
    formatUsing("##", values, text);
    return text;
}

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

// The panel's show functions write each text twice, to the screen and into the game state.
// drawBoard() rebuilds the panel from the state alone, so a text printed without its copy would be
// gone after a redraw.
void showPanelTitle(Program& program, std::string_view top, std::string_view bottom) {
    TextConsole& console = program.console;
    printAt(console, kPanelTop, top);
    printAt(console, kPanelBottom, bottom);
    program.game.panelTop = top;
    program.game.panelBottom = bottom;
}

void showOrdinal(Program& program) {
    GameState& game = program.game;
    // Counts the pick that is under way, one more than the calls made: with no calls yet it shows
    // 1.
    const auto ordinal = static_cast<float>(game.callCount + 1);
    locate(program.console, kOrdinal);
    program.console.printUsing("##", {static_cast<double>(ordinal)});
    // The copy may hold a shorter title, so it is padded first; otherwise the replacement could
    // start beyond its end and throw. The position is the distance between the two fields'
    // columns, since the copy begins at the title and not at the row's first column.
    game.panelBottom.resize(kPanelTitleWidth, ' ');
    game.panelBottom.replace(fieldStart(kOrdinal) - fieldStart(kPanelBottom), 2, formatted(ordinal));
}

void showPickLetter(Program& program, std::string_view letter) {
    printAt(program.console, kPickLetter, letter);
    program.game.panelLetter = letter;
}

void showPickNumber(Program& program, std::string_view text) {
    printAt(program.console, kPickNumber, text);
    program.game.panelNumber = text;
}

// For a number instead of a ready text. Its fixed two columns let a 7 wipe out both digits of a 42
// shown before.
void showPickNumber(Program& program, float number) {
    locate(program.console, kPickNumber);
    program.console.printUsing("##", {static_cast<double>(number)});
    program.game.panelNumber = formatted(number);
}

// Draws the top rows again from the fixed texts and the game state, without reading the screen.
// BoardKeeper has the console call it with the number of free rows. It stops at the rule, so the
// two legend rows are not restored, and with zero rows it draws nothing.
void drawBoard(Program& program, int rows) {
    const GameState& game = program.game;
    const int last = std::min(rows, kRuleRow);
    for (int row = 1; row <= last; ++row) {
        std::string text(row <= static_cast<int>(kBoard.size()) ? kBoard[static_cast<std::size_t>(row - 1)]
                                                                : kMenu[0]);
        for (const NumberColumn& column : kNumberColumns) {
            // Turns the row into the number that stands there in this column. Row 4 holds 1 under
            // B and 16 under I, which takes offsets of 3 and -12. Frame and heading rows give
            // numbers outside the column's range and are skipped.
            const int n = row - column.rowOffset;
            if (n < column.first || n > column.last || !game.isCalled(n)) continue;
            // The brackets overwrite characters on both sides of the number instead of being
            // inserted, so the later columns keep their places.
            text[static_cast<std::size_t>(column.openColumn - 1)] = '[';
            text[static_cast<std::size_t>(column.closeColumn - 1)] = ']';
        }
        // Each replacement removes as many characters as it puts in, so the frame to the right of
        // the field does not move.
        if (row == kPanelTop.row) text.replace(fieldStart(kPanelTop), game.panelTop.size(), game.panelTop);
        if (row == kPanelBottom.row)
            text.replace(fieldStart(kPanelBottom), game.panelBottom.size(), game.panelBottom);
        if (row == kPickLetter.row) {
            text.replace(fieldStart(kPickLetter), game.panelLetter.size(), game.panelLetter);
            text.replace(fieldStart(kPickNumber), game.panelNumber.size(), game.panelNumber);
        }
        // On a wider screen the rest of the row is blank, as the new game left it.
        text.resize(static_cast<std::size_t>(program.console.screen().width), ' ');
        printAt(program.console, {row, 1}, text);
    }
}

// Prints from where the cursor stands and without any call marks, so the screen has to be cleared
// and the calls forgotten first, as newGame() does. The panel copies are then cut from the same
// texts, which makes a redraw before the first pick show the same panel.
void printNewBoard(Program& program) {
    GameState& game = program.game;
    for (std::string_view row : kBoard) program.console.printLine(row);
    game.panelTop = boardRow(kPanelTop).substr(fieldStart(kPanelTop), kPanelTitleWidth);
    game.panelBottom = boardRow(kPanelBottom).substr(fieldStart(kPanelBottom), kPanelTitleWidth);
    game.panelLetter = boardRow(kPickLetter).substr(fieldStart(kPickLetter), 1);
    game.panelNumber = boardRow(kPickNumber).substr(fieldStart(kPickNumber), 2);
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

// Keeps the redraw in place for as long as the keeper lives. The callback holds the program by
// reference, so the program has to outlive the keeper.
BoardKeeper::BoardKeeper(Program& program) : console_(program.console) {
    console_.setScrollRepair([&program](int freeRows) { drawBoard(program, freeRows); });
}

BoardKeeper::~BoardKeeper() {
    // An empty callback takes the redraw out again, so the console does not keep a reference to
    // the program after the keeper is gone.
    console_.setScrollRepair({});
}

}  // namespace board
