// A game on the board: the new board, the menu rows and the wait for one of the menu's keys.
#include "board/BoardMenu.h"

#include "board/BoardScreen.h"
#include "run/Program.h"

Entry newGame(Program& program) {
    TextConsole& console = program.console;
    GameState& game = program.game;
    game.callCount = 0;
    ++game.boardsSetUp;
    console.keyLineOff();
    console.clearScreen();
    for (int n = 1; n <= 75; ++n) game.callMarks[static_cast<std::size_t>(n)] = ' ';
    if (!(game.graphicsAnswer == "N" || game.graphicsAnswer == "n")) console.setWidth(40);
    board::printNewBoard(console);
    return Entry::ShowMenu;
}

// Below the rule only the legend stands, across the whole width: nothing of the dialogue before it
// is left, not even the tail of an entry that wrapped.
Entry showMenu(Program& program) {
    TextConsole& console = program.console;
    board::printMenu(console);
    board::clearEntryRow(console);
    return Entry::AwaitMenuKey;
}

Entry awaitMenuKey(Program& program) {
    TextConsole& console = program.console;
    GameState& game = program.game;
    console.locate(board::kMenuPark.row, board::kMenuPark.column, 1, 0, 7);
    if (game.firstBoard == "Y") {
        game.firstBoard = "N";
        return Entry::NewGame;
    }
    game.menuKey = console.awaitKey();
    // Every action starts from the first prompt row.
    board::locate(console, {board::kPromptTop, 1});
    const std::string& key = game.menuKey;
    if (key == "E" || key == "e") return Entry::PlayAnotherPrompt;
    if (key == "P" || key == "p") return Entry::RequestCards;
    if (key == "1") return Entry::PickNumber;
    if (key == "2") return Entry::VerifyWinner;
    return Entry::AwaitMenuKey;
}
