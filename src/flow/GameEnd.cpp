// The end of a game: the question whether to play another one; and the end of the run.
#include "flow/GameEnd.h"

#include <string>

#include "board/BoardScreen.h"
#include "run/Program.h"

namespace {

constexpr std::string_view kPlayAnother = " PLAY ANOTHER GAME (Y/N)? ";

}  // namespace

Entry playAnotherPrompt(Program& program) {
    TextConsole& console = program.console;
    // The rows under the board are blanked across the whole width, the one under the entry row too,
    // so nothing of the game's last dialogue stands beside the question.
    const std::string blanks(static_cast<std::size_t>(console.screen().width), ' ');
    for (int row = board::kPromptTop; row < board::kEntryRow; ++row)
        board::printAt(console, {row, 1}, blanks);
    board::clearEntryRow(console);
    return board::askYesNo(console, kPlayAnother) ? Entry::NewGame : Entry::EndProgram;
}

void endProgram(Program& program) {
    program.printer.close();
    program.console.restoreDisplay();
}
