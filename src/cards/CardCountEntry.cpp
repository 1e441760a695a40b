// The card count: a positive even whole number, typed on the board's entry line.
#include "cards/CardCountEntry.h"

#include <cmath>

#include "board/BoardScreen.h"
#include "run/Program.h"

namespace {
constexpr std::string_view kCountPrompt = "TYPE the EVEN number of cards wanted.";
constexpr std::string_view kCountExample = "  EX. 2, 4, 6, 8... and press ENTER.";
}  // namespace

Entry requestCards(Program& program) {
    TextConsole& console = program.console;
    const board::BoardKeeper keeper{console};
    // A refused count sounds the bell and is wiped, and the count is asked for again.
    auto refuse = [&] {
        console.beep();
        board::clearEntryRow(console);
    };
    for (;;) {
        board::printAt(console, {board::kPromptTop, 1}, kCountPrompt);
        console.printLine(kCountExample);
        const float count = console.inputNumber();
        if (count <= 0) {
            refuse();
            continue;
        }
        const float half = count / 2;
        if (std::floor(half) < half) {  // not an even whole number
            refuse();
            continue;
        }
        program.cards.cardsLeft = static_cast<CardCount>(count);
        program.cards.pairsOnPage = 0;
        return Entry::PrintCardSheets;
    }
}
