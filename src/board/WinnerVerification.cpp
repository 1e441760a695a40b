// Key "2" on the board: check a claimed winner's numbers, one at a time, against the calls.
#include "board/WinnerVerification.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "board/BoardScreen.h"
#include "run/Program.h"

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

// Blanks the two prompt rows, columns 1 to 38.
void clearPrompt(TextConsole& console) {
    board::printAt(console, {board::kPromptTop, 1}, board::kBlank38);
    board::printAt(console, {board::kPromptBottom, 1}, board::kBlank38);
}

// A number of a claimed win begins: the panel shows a verification under way, its letter and
// number fields their placeholders, and the menu's legend is cleared.
void beginNumber(Program& program) {
    board::showPanelTitle(program.console, "VERIFYING", "  NUMBER ");
    board::showPickLetter(program.console, "X");
    board::showPickNumber(program.console, "XX");
    clearPrompt(program.console);
}

// Asks for the letter until one of the ten is typed, and shows it as typed.
void enterLetter(Program& program) {
    TextConsole& console = program.console;
    std::string verifyLetter;
    for (;;) {
        board::printAt(console, {board::kPromptTop, 1}, kLetterPrompt);
        board::printAt(console, {board::kPromptBottom, 1}, kPressEnter);
        board::clearEntryRow(console);
        board::locate(console, {board::kEntryRow, 1});
        verifyLetter = console.inputText();
        board::printAt(console, {board::kPromptBottom, 1}, kPressEnter);
        if (isColumnLetter(verifyLetter)) break;
        console.beep();
    }
    board::showPickLetter(program.console, verifyLetter);
    board::clearEntryRow(console);
}

// Asks for the number until one above 0 and below 77 is typed, and shows it through "##". The
// prompt's line end leaves the cursor at the start of the entry row, where the entry goes. A
// refused entry is wiped first, so the row shows only the entry that is taken.
float enterNumber(Program& program) {
    TextConsole& console = program.console;
    float verifyNumber = 0;
    for (;;) {
        board::printAt(console, {board::kPromptTop, 1}, kNumberPrompt);
        board::printAt(console, {board::kPromptBottom, 1}, kPressEnter);
        verifyNumber = console.inputNumber();
        if (verifyNumber > 0 && verifyNumber < 77) break;
        console.beep();
        board::clearEntryRow(console);
    }
    board::showPickNumber(program.console, verifyNumber);
    return verifyNumber;
}

// Looks the number up in the calls of the game and shows the verdict in the panel: "O.K." or, with
// the bell, "INCORRECT". Only the number decides. The field shows the number rounded with a half
// away from zero; the lookup rounds a half to even, so 2.5 shows as 3 and is looked up as 2.
void showVerdict(Program& program, float verifyNumber) {
    const auto looked = static_cast<long>(std::nearbyint(verifyNumber));
    if (program.game.isCalled(looked)) {
        board::showPanelTitle(program.console, "  NUMBER ", "   O.K.  ");
    } else {
        program.console.beep();
        board::showPanelTitle(program.console, "  NUMBER ", "INCORRECT");
    }
    clearPrompt(program.console);
}

// No more winners: the panel shows the next pick's ordinal again, and the game goes on (back to
// the menu, the pick fields showing "-" and "--") or ends.
Entry endVerification(Program& program) {
    TextConsole& console = program.console;
    board::showPanelTitle(program.console, " PICKING ", "NUMBER   ");
    board::showOrdinal(program);
    clearPrompt(console);
    board::clearEntryRow(console);

    if (!board::askYesNo(console, kContinueGame)) return Entry::PlayAnotherPrompt;

    board::showPickLetter(program.console, "-");
    board::showPickNumber(program.console, "--");
    board::clearEntryRow(console);
    board::locate(console, {board::kRuleRow, 1});
    return Entry::ShowMenu;
}

}  // namespace

Entry verifyWinner(Program& program) {
    const board::BoardKeeper keeper{program.console};
    do {
        beginNumber(program);
        enterLetter(program);
        showVerdict(program, enterNumber(program));
    } while (board::askYesNo(program.console, kMoreWinners));
    return endVerification(program);
}
