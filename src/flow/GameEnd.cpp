// The end of a game: the question whether to play another one; and the end of the run.
#include "flow/GameEnd.h"

#include "board/BoardScreen.h"
#include "flow/Program.h"

namespace {

constexpr std::string_view kPlayAnother = " PLAY ANOTHER GAME (Y/N)? ";

}  // namespace

Entry playAnotherPrompt(Program& program) {
    TextConsole& console = program.console;
    for (int row = board::kPromptTop; row <= board::kEntryRow; ++row)
        board::printAt(console, {row, 1}, board::kBlank40);
    return board::askYesNo(console, kPlayAnother) ? Entry::NewGame : Entry::EndProgram;
}

void endProgram(Program& program) {
    program.printer.close();
    program.console.restoreDisplay();
}
