// The notice screen and the two pages of instructions, shown once at the start of a run.
#include "flow/OpeningScreens.h"

#include <array>

#include "console/YesNo.h"
#include "cp437/Cp437.h"
#include "run/Program.h"

namespace {

// Rows 1 to 23 of the notice screen; the last one is the question.
constexpr std::array<std::string_view, 23> kNotice{
    "",
    "",
    "                   CALLORA  K A R V E N O",
    "",
    "",
    "",
    "                             N O T I C E",
    "",
    "    CALLORA may be copied and shared freely with other users, on condition",
    "    that it is passed on unchanged and complete, with this notice, and that",
    "    no fee of any kind is charged for it.  If you enjoy CALLORA and use it",
    "    for your games, a contribution is welcome: fifteen dollars is the",
    "    suggested amount.  Contributions help the program to grow and keep it",
    "    free for everyone to share.",
    "",
    "",
    "                         The CALLORA Project",
    "                         A bingo caller for the PC",
    "                         Questions and comments:",
    "                         the project's issue tracker",
    "",
    "",
    "             * * *  Do you need instructions?  (Y/N)  * * *",
};

// The array length is part of the type: a 24th line needs the 23 raised, while a removed line
// would leave an empty entry that prints as a blank row. The three box lines go through the _cp
// literal because they hold line-drawing characters outside ASCII; the other lines are plain
// ASCII. The keys are named here as ordinary words, so a changed menu key has to be changed in
// this text by hand.
constexpr std::array<std::string_view, 23> kFirstInstructionPage{
    "",
    "                          ┌──────────────────────┐"_cp,
    "                          │ CALLORA INSTRUCTIONS │"_cp,
    "                          └──────────────────────┘"_cp,
    "",
    "     CALLORA is a PC implementation of the traditional game of BINGO.",
    "     The game is simple to play and should bring hours of entertainment.",
    "",
    "     PRINTING BINGO PLAYING CARDS:",
    "     You may print Bingo cards on a dot-matrix printer which emulates an",
    "     IBM or printer.  Up to eight Bingo cards may be printed on an 8.5 by",
    "     11 inch page.  The minimum number of Bingo cards is two and there",
    "     is no set maximum.  NOTE: You may use a non dot-matrix printer,",
    "     however, the larger cards produced by a dot-matrix are easier to use.",
    "",
    "     PLAYING CALLORA:",
    "     To begin playing the game, press the number 1 and the PC will select",
    "     a random number and display the selected number on the screen.  Then",
    "     the corresponding number will be bracketed [] on the screen within",
    "     column B, I, N, G or O.  Wait for your players to check their playing",
    "     cards and press 1 again to call the next number.",
    "",
    "            PRESS ANY KEY TO CONTINUE",
};

// This page has 13 lines against 23 on the first and starts with text on the top row. Its last
// line only asks for a key; the waiting is done in showInstructions.
constexpr std::array<std::string_view, 13> kSecondInstructionPage{
    "     VERIFYING A WINNER:",
    "     When a player calls out  BINGO! , you may verify their card by pressing",
    "     the number 2 and following the screen instructions.  The PC will ask",
    "     for the winning letter and number.  Once you have entered them, the PC",
    "     will search to see if the number has been called.  If the number is",
    "     good, the PC will display that the number is  O.K.  and ask if there are",
    "     any more winning numbers.  If you hear a BEEP, check the players card",
    "     again because the number entered could not be found amoung those called.",
    "",
    "     We hope you enjoy the game and look forward to hearing your comments",
    "     about it.",
    "",
    "            PRESS ANY KEY TO CONTINUE",
};

// N is deduced from the array, so pages of different lengths need no padding to a common size. The
// function returns as soon as the page is up: the caller decides whether to wait for a Y/N answer
// or for any key.
template <std::size_t N>
void showPage(TextConsole& console, const std::array<std::string_view, N>& lines) {
    // Without the clear, rows 14 to 23 of the first instruction page would stay visible under the
    // 13 rows of the second.
    console.clearScreen();
    // An empty entry still uses up a row, which keeps the layout: entry 23 of the notice, its
    // question, lands on row 23.
    for (std::string_view line : lines) console.printLine(line);
}

}  // namespace

Entry showNotice(Program& program) {
    showPage(program.console, kNotice);
    // The question is already on the screen as the notice's last line, so only the answer is read
    // here. Both answers end up at the set-up questions, a yes by way of showInstructions.
    return isYes(awaitYesNo(program.console)) ? Entry::ShowInstructions : Entry::SetupQuestions;
}

Entry showInstructions(Program& program) {
    showPage(program.console, kFirstInstructionPage);
    // Which key was pressed does not matter. The wait has to come before the next showPage, whose
    // clear would otherwise wipe this page unread.
    program.console.awaitKey();
    showPage(program.console, kSecondInstructionPage);
    // Needed for the same reason: setupQuestions begins by clearing the screen.
    program.console.awaitKey();
    return Entry::SetupQuestions;
}
