// Whole runs of the program against the screen model: set-up questions, the board, the end of a game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "console/Keys.h"
#include "support/BoardRows.h"
#include "support/ProgramHarness.h"
#include "support/ScreenText.h"

namespace {

const std::vector<std::string>& kBoardRows = kFreshBoardRows;

// E on the board, then `another` to the play-another question; whether the run ended.
bool endTheGame(ProgramHarness& h, const char* another) {
    h.terminal.key("E");
    h.terminal.key(another);
    return h.run();
}

TEST(GameCycle, SetupAnswersLeadToTheFortyColumnBoardWithTheCursorParked) {
    ProgramHarness h;
    h.toBoard('Y', 'N', 'Y');
    EXPECT_FALSE(h.run());
    EXPECT_EQ(screenRows(h.screen()), expectRows(kBoardRows));
    const Screen& s = h.screen();
    EXPECT_EQ(s.width, 40);
    EXPECT_EQ(s.cursorRow, 16);
    EXPECT_EQ(s.cursorCol, 35);
    EXPECT_TRUE(s.cursorShown());
    EXPECT_EQ(s.cursorStart, 0);
    EXPECT_EQ(s.cursorStop, 7);
    EXPECT_EQ(h.terminal.bells(), 0);
}

std::vector<std::string> withPrompt(std::vector<std::string> rows) {
    rows.resize(25);
    rows[20] = rows[22] = "";
    rows[21] = " PLAY ANOTHER GAME (Y/N)?";
    return rows;
}

TEST(GameCycle, KeysOutsideTheMenuAreIgnoredSilently) {
    ProgramHarness h;
    h.toBoard();
    h.terminal.snapshot();
    for (const std::string& key : {std::string("3"), std::string(" "), std::string("\r"), std::string("y"),
                                   std::string("p1"), keys::extended(keys::F1), std::string("\x1b")})
        h.terminal.key(key);
    EXPECT_FALSE(h.run());
    ASSERT_EQ(h.terminal.snapshots().size(), 1u);
    EXPECT_EQ(h.screen().cells, h.terminal.snapshots()[0].cells);
    EXPECT_EQ(h.screen().cursorRow, 16);
    EXPECT_EQ(h.screen().cursorCol, 35);
    EXPECT_EQ(h.terminal.bells(), 0);
}

TEST(GameCycle, EndOfGameQuestionThenAFreshBoardWithoutSetupQuestions) {
    for (const char* end : {"E", "e"}) {
        ProgramHarness h;
        h.toBoard();
        h.terminal.key(end);
        h.terminal.snapshot();
        h.terminal.key("q");  // wrong key: beep, the prompt stays
        h.terminal.snapshot();
        h.terminal.key("y");
        EXPECT_FALSE(h.run());
        const auto& shots = h.terminal.snapshots();
        ASSERT_EQ(shots.size(), 2u);
        EXPECT_EQ(screenRows(shots[0]), withPrompt(kBoardRows)) << end;
        EXPECT_EQ(shots[0].cursorRow, 23);
        EXPECT_EQ(shots[0].cursorCol, 1);
        EXPECT_EQ(shots[1].cells, shots[0].cells);
        EXPECT_EQ(h.terminal.bells(), 1);
        EXPECT_EQ(screenRows(h.screen()), expectRows(kBoardRows));
        EXPECT_EQ(h.screen().cursorRow, 16);
        EXPECT_EQ(h.screen().cursorCol, 35);
    }
}

TEST(GameCycle, NoToAnotherGameEndsTheRunWithTheStartWidthBack) {
    ProgramHarness h;
    h.toBoard();
    EXPECT_TRUE(endTheGame(h, "n"));
    EXPECT_TRUE(h.terminal.scriptDone());
    EXPECT_EQ(h.screen().width, 80);
    EXPECT_EQ(screenRows(h.screen()), expectRows({}));
    EXPECT_EQ(h.screen().cursorStart, 7);
}

TEST(GameCycle, GraphicsNoKeepsTheWideScreenAndTheBoardInItsLeftColumns) {
    ProgramHarness h;
    h.toBoard('n', 'N', 'y');
    EXPECT_TRUE(endTheGame(h, "N"));
    EXPECT_EQ(h.program.game.colourAnswer, "");
    // The board was drawn in columns 1 to 40 of the 80-column screen; the run ends with the screen kept.
    EXPECT_EQ(h.screen().width, 80);
    EXPECT_EQ(rowText(h.screen(), 1), kBoardRows[0]);
    EXPECT_EQ(rowText(h.screen(), 22), " PLAY ANOTHER GAME (Y/N)?");
}

TEST(GameCycle, ColourBoardIsBlueFromRowOneToRow25AtTheFirstKeyWait) {
    // The first preparation switches the width, which blanks the screen light grey on black; only
    // the second preparation, made by the first-board rule, clears it all in blue.
    ProgramHarness h;
    h.toBoard('Y', 'Y', 'N');
    EXPECT_FALSE(h.run());
    const Screen& s = h.screen();
    EXPECT_EQ(screenRows(s), expectRows(kBoardRows));
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 40; ++col) ASSERT_EQ(s.at(row, col).bg, 1) << row << "," << col;
    EXPECT_EQ(s.at(4, 4), (Cell{'1', 7, 1}));
    EXPECT_EQ(h.program.game.firstBoard, "N");
}

TEST(GameCycle, AnotherGameDrawsTheBoardOnceInTheCurrentColours) {
    ProgramHarness h;
    h.toBoard('Y', 'Y', 'N');
    EXPECT_FALSE(endTheGame(h, "Y"));
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(h.screen().at(row, 40).bg, 1) << row;
    EXPECT_EQ(screenRows(h.screen()), expectRows(kBoardRows));
}

TEST(GameCycle, ThousandsOfGamesKeepTheSameDepthOfControl) {
    ProgramHarness h;
    h.toBoard();
    constexpr int kGames = 3000;
    for (int game = 0; game < kGames; ++game) {
        h.terminal.key("x");  // an ignored key: the menu wait runs again
        h.terminal.key("E");
        h.terminal.key("y");
    }
    h.terminal.key("E");
    h.terminal.key("n");
    EXPECT_TRUE(h.run());
    const auto& depths = h.terminal.keyDepths();
    ASSERT_GT(depths.size(), static_cast<std::size_t>(kGames * 3));
    // The same few waits, at the same few depths, from the first game to the last.
    const std::set<std::uintptr_t> early(depths.begin(), depths.begin() + 30);
    const std::set<std::uintptr_t> all(depths.begin(), depths.end());
    EXPECT_EQ(all, early);
    EXPECT_LE(all.size(), 4u);
}

// How the run ends is what the shell is told: 0 after the normal end, 1 after an error stop, 130
// (as for a program ended by Ctrl+C) after *Break* in an entry.
TEST(GameCycle, TheExitStatusSaysHowTheRunEnded) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;  // from the first menu wait
        int openError;                  // errno of the printer's open
        int status;
    };
    const Case cases[] = {
        {"the normal end", {"E", "N"}, 0, 0},
        {"a printer that cannot be opened", {"P", "2", "\r"}, ENOENT, 1},
        {"Ctrl+C in the count entry", {"P", "2", std::string(1, keys::kCtrlC)}, 0, 130},
        {"Ctrl+C in the letter entry", {"2", std::string(1, keys::kCtrlC)}, 0, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramHarness h;
        h.printerDevice.openError = c.openError;
        h.toBoard();
        for (const std::string& k : c.keys) h.terminal.key(k);
        if (c.status != 0) {
            // The stop's key wait: it discards keys typed ahead, so its key comes once it waits.
            h.terminal.snapshot();
            h.terminal.key("x");
        }
        ASSERT_TRUE(h.run());
        EXPECT_TRUE(h.terminal.scriptDone());
        EXPECT_EQ(h.exitStatus, c.status);
    }
}

}  // namespace
