// The end of a game: the question whether to play another one; and the end of the run.
#include "flow/GameEnd.h"

#include "console/YesNo.h"
#include "flow/Program.h"

namespace {

constexpr std::string_view kPlayAnother = " PLAY ANOTHER GAME (Y/N)? ";
constexpr std::string_view kBlankRow40 = "                                        ";

}  // namespace

Entry playAnotherPrompt(Program& program) {
    TextConsole& console = program.console;
    for (int row = 21; row <= 23; ++row) {
        console.locate(row, 1);
        console.printLine(kBlankRow40);
    }
    auto ask = [&] {
        console.locate(22, 1);
        console.printLine(kPlayAnother);
    };
    ask();
    return isYes(awaitYesNo(console, ask)) ? Entry::NewGame : Entry::EndProgram;
}

void endProgram(Program& program) {
    program.printer.close();
    program.console.restoreDisplay();
}
