// The caller board: 75 numbers under B I N G O, the side panel and the menu of four keys.
#include <array>

#include "board/BoardScreen.h"
#include "console/Cp437.h"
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

}  // namespace

Entry newGame(Program& program) {
    TextConsole& console = program.console;
    GameState& game = program.game;
    game.callCount = 0;
    console.keyLineOff();
    console.clearScreen();
    for (int n = 1; n <= 75; ++n) game.callMarks[static_cast<std::size_t>(n)] = ' ';
    if (!(game.graphicsAnswer == "N" || game.graphicsAnswer == "n")) console.setWidth(40);
    for (std::string_view row : kBoard) console.printLine(row);
    return Entry::ShowMenu;
}

Entry showMenu(Program& program) {
    TextConsole& console = program.console;
    for (std::string_view row : kMenu) console.printLine(row);
    console.locate(board::kMessageRow, 1);
    console.printLine(board::kBlank40);
    return Entry::AwaitMenuKey;
}

Entry awaitMenuKey(Program& program) {
    TextConsole& console = program.console;
    GameState& game = program.game;
    console.locate(16, 35, 1, 0, 7);
    if (game.firstBoard == "Y") {
        game.firstBoard = "N";
        return Entry::NewGame;
    }
    game.menuKey = console.awaitKey();
    console.locate(21, 1);
    const std::string& key = game.menuKey;
    if (key == "E" || key == "e") return Entry::PlayAnotherPrompt;
    if (key == "P" || key == "p") return Entry::RequestCards;
    if (key == "1") return Entry::PickNumber;
    if (key == "2") return Entry::VerifyWinner;
    return Entry::AwaitMenuKey;
}
