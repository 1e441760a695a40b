// Key "2" on the board: check a claimed winner's numbers, one at a time, against the calls.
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

// Both panel title rows at once; every title fills columns 29 to 37.
void showPanelTitle(TextConsole& console, std::string_view top, std::string_view bottom) {
    console.locate(8, 29);
    console.printLine(top);
    console.locate(9, 29);
    console.printLine(bottom);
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

    do {
        showPanelTitle(console, "VERIFYING", "  NUMBER ");
        console.locate(11, 31);
        console.printLine("X");
        console.locate(11, 35);
        console.printLine("XX");
        clearRow(console, 21);
        clearRow(console, 22);

        std::string verifyLetter;
        for (;;) {
            console.locate(21, 1);
            console.printLine(kLetterPrompt);
            console.locate(22, 1);
            console.printLine(kPressEnter);
            clearRow(console, board::kMessageRow);
            console.locate(board::kMessageRow, 1);
            verifyLetter = console.inputText();
            console.locate(22, 1);
            console.printLine(kPressEnter);
            if (isColumnLetter(verifyLetter)) break;
            console.beep();
        }
        console.locate(11, 31);
        console.printLine(verifyLetter);
        clearRow(console, board::kMessageRow);

        // The prompt's line end leaves the cursor at the start of row 23, where the entry goes. A
        // refused entry is not wiped first: the next one is written over it from column 1.
        float verifyNumber = 0;
        for (;;) {
            console.locate(21, 1);
            console.printLine(kNumberPrompt);
            console.locate(22, 1);
            console.printLine(kPressEnter);
            verifyNumber = console.inputNumber();
            if (verifyNumber > 0 && verifyNumber < 77) break;
            console.beep();
        }

        // The field shows the number rounded with a half away from zero; the lookup rounds a half
        // to even, so 2.5 shows as 3 and is looked up as 2.
        console.locate(11, 35);
        console.printUsing("##", {static_cast<double>(verifyNumber)});
        const auto looked = static_cast<long>(std::nearbyint(verifyNumber));

        if (game.isCalled(looked)) {
            showPanelTitle(console, "  NUMBER ", "   O.K.  ");
        } else {
            console.beep();
            showPanelTitle(console, "  NUMBER ", "INCORRECT");
        }
        clearRow(console, 21);
        clearRow(console, 22);
    } while (askYesNo(console, kMoreWinners));

    showPanelTitle(console, " PICKING ", "NUMBER   ");
    console.locate(9, 36);
    console.printUsing("##", {static_cast<double>(game.callCount + 1)});
    clearRow(console, 21);
    clearRow(console, 22);
    clearRow(console, board::kMessageRow);

    if (!askYesNo(console, kContinueGame)) return Entry::PlayAnotherPrompt;

    console.locate(11, 31);
    console.printLine("-");
    console.locate(11, 35);
    console.printLine("--");
    console.locate(board::kMessageRow, 1);
    console.printLine(board::kBlank40);
    console.locate(20, 1);
    return Entry::ShowMenu;
}
