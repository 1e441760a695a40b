// The notice screen, the instruction pages and the set-up questions, screen by screen.
#include <gtest/gtest.h>

#include "console/Keys.h"
#include "support/ProgramHarness.h"
#include "support/ScreenText.h"

namespace {

// Entry i is screen row i + 1: the empty first entry keeps row 1 blank, the box fills rows 2 to 4
// and the key prompt stands on row 23. Whole rows are compared, so a change of even one space in
// the page the program draws has to be made here too.
const std::vector<std::string> kFirstPage = {
    "",
    "                          ┌──────────────────────┐",
    "                          │ CALLORA INSTRUCTIONS │",
    "                          └──────────────────────┘",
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

// Unlike the first page, this one begins on row 1. Its 13 entries end with the key prompt on row
// 13, which is why the page test expects the cursor on row 14.
const std::vector<std::string> kSecondPage = {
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

// The two empty entries put the question on row 3. The result is compared with the rows of the
// whole screen, so text left over from the screen before also fails the test.
std::vector<std::string> questionScreen(const std::string& question) {
    return expectRows({"", "", question});
}

// The two leading spaces of each question count: they put its first star in column 3, the cell
// whose colours the colour test reads.
const std::string kGraphics = "  * * *  Does your monitor display GRAPHICS?  (Y/N)  * * *";
const std::string kColour = "  * * *  Does your monitor display in COLOR?  (Y/N)  * * *";
const std::string kPrinter = "  * * *  Is your printer IBM Dot-Matrix compatible? (Y/N)  * * *";

// No key is scripted, so the run stops at its first key wait, with the notice still on the screen,
// and run() gives false because the program has not ended.
TEST(OpeningScreens, NoticeScreenLayout) {
    ProgramHarness h;
    EXPECT_FALSE(h.run());
    const auto rows = screenRows(h.screen());
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1], "");
    EXPECT_EQ(rows[2], "                   CALLORA  K A R V E N O");
    // Rows are numbered from 1 as on the screen, while the vector starts at 0, hence r - 1 here
    // and below.
    for (int r : {4, 5, 6, 8, 15, 16, 21, 22, 24, 25}) EXPECT_EQ(rows[r - 1], "") << r;
    EXPECT_EQ(rows[6], "                             N O T I C E");
    // The notice's wording is left open and only its shape is held: an indent of exactly four
    // spaces and at most 77 bytes a row.
    for (int r = 9; r <= 14; ++r) {
        EXPECT_TRUE(rows[r - 1].starts_with("    ") && rows[r - 1][4] != ' ') << r;
        EXPECT_LE(rows[r - 1].size(), 77u) << r;
    }
    for (int r = 17; r <= 20; ++r) EXPECT_FALSE(rows[r - 1].empty()) << r;
    EXPECT_EQ(rows[22], "             * * *  Do you need instructions?  (Y/N)  * * *");
    EXPECT_EQ(h.screen().cursorRow, 24);
    EXPECT_EQ(h.screen().cursorCol, 1);
    EXPECT_EQ(h.screen().width, 80);
}

TEST(OpeningScreens, InstructionPagesTurnOnAnyKeyWithoutASound) {
    ProgramHarness h;
    h.terminal.key("y");
    h.terminal.snapshot();
    h.terminal.key("N");  // any key turns the page, "N" included
    h.terminal.snapshot();
    // An extended key is two bytes but one key press. If its second byte were read as a press of
    // its own, it would reach the graphics question as a wrong key and the bell count below would
    // not be 0.
    h.terminal.key(keys::extended(keys::F1));
    EXPECT_FALSE(h.run());
    // A fatal check, because the lines below index both snapshots.
    ASSERT_EQ(h.terminal.snapshots().size(), 2u);
    EXPECT_EQ(screenRows(h.terminal.snapshots()[0]), expectRows(kFirstPage));
    EXPECT_EQ(screenRows(h.terminal.snapshots()[1]), expectRows(kSecondPage));
    EXPECT_EQ(h.terminal.snapshots()[1].cursorRow, 14);
    EXPECT_EQ(screenRows(h.screen()), questionScreen(kGraphics));
    EXPECT_EQ(h.terminal.bells(), 0);
}

TEST(OpeningScreens, WrongKeyAtTheNoticeBeepsAndLeavesTheScreen) {
    ProgramHarness h;
    h.terminal.snapshot();
    h.terminal.key("x");
    // Enter picks no default answer here; it counts as a wrong key like "x", which makes two
    // bells.
    h.terminal.key("\r");
    EXPECT_FALSE(h.run());
    EXPECT_EQ(h.terminal.bells(), 2);
    EXPECT_EQ(h.screen().cells, h.terminal.snapshots()[0].cells);
}

TEST(OpeningScreens, LowerCaseNoSkipsTheInstructions) {
    ProgramHarness h;
    h.terminal.key("n");
    EXPECT_FALSE(h.run());
    EXPECT_EQ(screenRows(h.screen()), questionScreen(kGraphics));
}

// The four snapshots are, in order, the graphics question, the same after a wrong key, the colour
// question and the printer question. The last answer lets the run go on past the questions, so the
// printer question can only be checked from its snapshot.
TEST(SetupQuestions, EachQuestionStandsOnRowThreeAndAWrongKeyChangesNothing) {
    ProgramHarness h;
    h.terminal.key("N");
    h.terminal.snapshot();
    h.terminal.key("?");  // wrong key at the graphics question
    h.terminal.snapshot();
    h.terminal.key("y");
    h.terminal.snapshot();
    h.terminal.key("1");  // wrong key at the colour question
    h.terminal.key("n");
    h.terminal.snapshot();
    h.terminal.key("Z");  // wrong key at the printer question
    h.terminal.key("N");
    EXPECT_FALSE(h.run());
    const auto& shots = h.terminal.snapshots();
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_EQ(screenRows(shots[0]), questionScreen(kGraphics));
    EXPECT_EQ(shots[1].cells, shots[0].cells);
    EXPECT_EQ(screenRows(shots[2]), questionScreen(kColour));
    EXPECT_EQ(screenRows(shots[3]), questionScreen(kPrinter));
    EXPECT_EQ(h.terminal.bells(), 3);
    // Answers are kept in the case they were typed in, so code that reads them has to accept both
    // "y" and "Y".
    EXPECT_EQ(h.program.game.graphicsAnswer, "y");
    EXPECT_EQ(h.program.game.colourAnswer, "n");
    EXPECT_EQ(h.program.game.printerAnswer, "N");
}

TEST(SetupQuestions, GraphicsYesHidesTheCursorAndNoLeavesIt) {
    {
        ProgramHarness h;
        h.terminal.key("N");
        h.terminal.key("Y");
        // Taken at the colour question, before it is answered: the cursor is already hidden, but
        // the colours are still light grey (7) on black (0).
        h.terminal.snapshot();
        EXPECT_FALSE(h.run());
        EXPECT_FALSE(h.terminal.snapshots()[0].cursorShown());
        EXPECT_EQ(h.terminal.snapshots()[0].fg, 7);
        EXPECT_EQ(h.terminal.snapshots()[0].bg, 0);
    }
    {
        ProgramHarness h;
        h.terminal.key("N");
        h.terminal.key("n");
        EXPECT_FALSE(h.run());
        EXPECT_EQ(screenRows(h.screen()), questionScreen(kPrinter));  // no colour question
        EXPECT_EQ(h.program.game.colourAnswer, "");
    }
}

TEST(SetupQuestions, ColourYesGivesLightGreyOnBlueFromThePrinterQuestionOn) {
    ProgramHarness h;
    h.terminal.key("N");
    h.terminal.key("Y");
    h.terminal.key("Y");
    EXPECT_FALSE(h.run());
    const Screen& s = h.screen();
    EXPECT_EQ(screenRows(s), questionScreen(kPrinter));
    // Column 80 lies beyond the question's text, so blue there shows that whole rows were cleared
    // in the new colours, not just the printed characters.
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(s.at(row, 80).bg, 1) << row;
    EXPECT_EQ(s.at(3, 3), (Cell{'*', 7, 1}));
    EXPECT_EQ(s.border, 1);
}

}  // namespace
