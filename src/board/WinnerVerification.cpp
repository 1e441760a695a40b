// Key "2" on the board: check a claimed winner's numbers, one at a time, against the calls.
#include "board/WinnerVerification.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "board/BoardScreen.h"
#include "console/YesNo.h"
#include "flow/Program.h"

namespace {

constexpr std::string_view kLetterPrompt = "  TYPE THE LETTER OF THE NUMBER";
constexpr std::string_view kPressEnter = "  AND PRESS ENTER:                    ";
constexpr std::string_view kNumberPrompt = " ENTER THE NUMBER TO BE VERIFIED      ";
constexpr std::string_view kMoreWinners = " ARE THERE ANY MORE WINNERS  (Y/N)? ";
constexpr std::string_view kContinueGame = " CONTINUE THE GAME (Y/N)? ";

static_assert(kLetterPrompt.size() == 31 && kPressEnter.size() == 38 && kNumberPrompt.size() == 38 &&
              kMoreWinners.size() == 36 && kContinueGame.size() == 26);

// The letters a player may name, in either case. The letter is only shown, never checked against
// the number's column.
constexpr std::array<std::string_view, 10> kLetters{"b", "B", "i", "I", "n", "N", "g", "G", "o", "O"};

bool isColumnLetter(const std::string& text) {
    for (std::string_view letter : kLetters)
        if (text == letter) return true;
    return false;
}

void clearRow(TextConsole& console, int row) {
    console.locate(row, 1);
    console.printLine(board::kBlank38);
}

// Asks a Y/N question on row 22, again after every other key; true for yes.
bool askYesNo(TextConsole& console, std::string_view question) {
    auto ask = [&] {
        console.locate(22, 1);
        console.printLine(question);
    };
    ask();
    return isYes(awaitYesNo(console, ask));
}

}  // namespace

Entry verifyWinner(Program& program) {
    TextConsole& console = program.console;
    const GameState& game = program.game;
    const board::BoardKeeper keeper{program};

    do {
        board::showPanelTitle(program, "VERIFYING", "  NUMBER ");
        board::showPickLetter(program, "X");
        board::showPickNumber(program, "XX");
        clearRow(console, 21);
        clearRow(console, 22);

        std::string verifyLetter;
        for (;;) {
            console.locate(21, 1);
            console.printLine(kLetterPrompt);
            console.locate(22, 1);
            console.printLine(kPressEnter);
            board::clearEntryRow(console);
            console.locate(board::kMessageRow, 1);
            verifyLetter = console.inputText();
            console.locate(22, 1);
            console.printLine(kPressEnter);
            if (isColumnLetter(verifyLetter)) break;
            console.beep();
        }
        board::showPickLetter(program, verifyLetter);
        board::clearEntryRow(console);

        // The prompt's line end leaves the cursor at the start of row 23, where the entry goes. A
        // refused entry is wiped first, so the row shows only the entry that is taken.
        float verifyNumber = 0;
        for (;;) {
            console.locate(21, 1);
            console.printLine(kNumberPrompt);
            console.locate(22, 1);
            console.printLine(kPressEnter);
            verifyNumber = console.inputNumber();
            if (verifyNumber > 0 && verifyNumber < 77) break;
            console.beep();
            board::clearEntryRow(console);
        }

        // The field shows the number rounded with a half away from zero; the lookup rounds a half
        // to even, so 2.5 shows as 3 and is looked up as 2.
        board::showPickNumber(program, verifyNumber);
        const auto looked = static_cast<long>(std::nearbyint(verifyNumber));

        if (game.isCalled(looked)) {
            board::showPanelTitle(program, "  NUMBER ", "   O.K.  ");
        } else {
            console.beep();
            board::showPanelTitle(program, "  NUMBER ", "INCORRECT");
        }
        clearRow(console, 21);
        clearRow(console, 22);
    } while (askYesNo(console, kMoreWinners));

    board::showPanelTitle(program, " PICKING ", "NUMBER   ");
    board::showOrdinal(program);
    clearRow(console, 21);
    clearRow(console, 22);
    board::clearEntryRow(console);

    if (!askYesNo(console, kContinueGame)) return Entry::PlayAnotherPrompt;

    board::showPickLetter(program, "-");
    board::showPickNumber(program, "--");
    board::clearEntryRow(console);
    console.locate(20, 1);
    return Entry::ShowMenu;
}
