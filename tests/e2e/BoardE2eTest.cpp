// The board and the end of a game, as the real binary draws them in an 80x25 terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include "CalloraScreens.h"
#include "PtySession.h"

namespace e2e {
namespace {

constexpr int kBlue = 4;       // the terminal's palette index for blue
constexpr int kLightGrey = 7;  // and for light grey

// The end-of-game question over the board's rows 1 to 20, the cursor waiting below it.
::testing::AssertionResult waitForPlayAnother(PtySession& s) {
    return s.waitFor(
        [&] {
            return s.rowsText(1, 20) == std::vector(kBoardRows.begin(), kBoardRows.begin() + 20) &&
                   s.rowText(21).empty() &&
                   s.textAt(22, 1, 40) == std::string(kPlayAnother) + std::string(14, ' ') &&
                   s.rowText(23).empty() && s.cursorRow() == 23 && s.cursorCol() == 1;
        },
        "the board's rows 1 to 20 with \"" + std::string(kPlayAnother) +
            "\" on row 22 and the cursor at row 23");
}

TEST(Board, TheFortyColumnBoardStandsTopLeftAndKeysOutsideTheMenuChangeNothing) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s, 'y', 'n', 'y'));
    EXPECT_EQ(s.bells(), 0);
    // No colours were asked for: neither the board nor the rest of the terminal is blue.
    EXPECT_NE(s.cell(4, 4).bg, kBlue);
    EXPECT_NE(s.cell(1, 41).bg, kBlue);

    // "3" and "x" are ignored without a sound; "e" behind them is the first key the menu acts on.
    s.sendKeys("3");
    s.sendKeys("x");
    s.sendKeys("e");
    ASSERT_TRUE(waitForPlayAnother(s));
    EXPECT_EQ(s.bells(), 0);
}

TEST(Board, ColourAnswerGivesLightGreyOnBlueAndABlueBorder) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s, 'y', 'y', 'y'));
    struct Case {
        int row, col;
        const char* text;
    };
    // Text, blanks of the text area (rows 24 and 25 included) and the border right of column 40.
    for (const Case& c : {Case{2, 4, "B"}, Case{4, 4, "1"}, Case{21, 3, "1"}, Case{23, 1, " "},
                          Case{25, 40, " "}, Case{1, 41, " "}, Case{13, 60, " "}, Case{25, 80, " "}}) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << ", column " << c.col);
        const CellInfo cell = s.cell(c.row, c.col);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.bg, kBlue);
        if (c.col <= 40) {
            EXPECT_EQ(cell.fg, kLightGrey);
        }
        EXPECT_FALSE(cell.reverse);
    }
}

TEST(EndOfRun, AnotherGameGivesAFreshBoardAndNoGivesTheTerminalBack) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s));
    s.sendKeys("e");
    ASSERT_TRUE(waitForPlayAnother(s));
    EXPECT_TRUE(s.cursorVisible());

    s.sendKeys("y");
    ASSERT_TRUE(waitForBoard(s));

    s.sendKeys("e");
    ASSERT_TRUE(waitForPlayAnother(s));
    s.sendKeys("n");
    const auto status = s.waitExit();
    ASSERT_TRUE(status) << "still running\n" << s.dump();
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(s.altScreen());
    EXPECT_TRUE(s.cursorVisible());
    const termios modes = s.currentModes();
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(sameModes(s.modesAtStart(), modes));
    EXPECT_EQ(s.bells(), 0);
}

}  // namespace
}  // namespace e2e
