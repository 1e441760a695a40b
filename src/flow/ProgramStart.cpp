// The start of a run: the start steps and the set-up questions.
#include "flow/ProgramStart.h"

#include "console/YesNo.h"
#include "run/Program.h"

namespace {

constexpr std::string_view kGraphicsQuestion = "  * * *  Does your monitor display GRAPHICS?  (Y/N)  * * *";
constexpr std::string_view kColourQuestion = "  * * *  Does your monitor display in COLOR?  (Y/N)  * * *";
constexpr std::string_view kPrinterQuestion =
    "  * * *  Is your printer IBM Dot-Matrix compatible? (Y/N)  * * *";

// A set-up question stands alone on row 3 of a cleared screen.
std::string askSetupQuestion(TextConsole& console, std::string_view question) {
    console.clearScreen();
    console.printLine();
    console.printLine();
    console.printLine(question);
    return awaitYesNo(console);
}

}  // namespace

// Runs ahead of the first entry, so the random source is seeded before any number can be drawn.
void startProgram(Program& program) {
    program.random.seedFromClock();
    program.game.firstBoard = "Y";
    program.console.keyLineOff();
}

Entry setupQuestions(Program& program) {
    TextConsole& console = program.console;
    GameState& game = program.game;

    game.graphicsAnswer = askSetupQuestion(console, kGraphicsQuestion);
    // The colour question depends on this answer: after a no it is skipped and colourAnswer keeps
    // the value it had. The printer question follows in either case.
    if (isYes(game.graphicsAnswer)) {
        console.setTextMode();
        console.locate(1, 1, 0);
        game.colourAnswer = askSetupQuestion(console, kColourQuestion);
        if (isYes(game.colourAnswer)) {
            // The colours are set before the clear, so that the clear already runs with them in
            // force.
            console.setColour(7, 1, 1);
            console.keyLineOff();
            console.clearScreen();
            console.keyLineOff();
        }
    }
    game.printerAnswer = askSetupQuestion(console, kPrinterQuestion);
    return Entry::NewGame;
}
