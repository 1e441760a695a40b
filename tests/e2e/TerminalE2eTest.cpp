// How the real binary deals with its terminal: size changes, signals, and no terminal at all.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "CalloraScreens.h"
#include "PtySession.h"

namespace e2e {
namespace {

std::string tooSmallMessage(int cols, int rows) {
    return "CALLORA needs a terminal of at least 40 columns by 25 rows; this one has " +
           std::to_string(cols) + " by " + std::to_string(rows) + ".";
}

TEST(Terminal, TooSmallATerminalNamesTheNeededSizeAndTheBoardComesBackWhenItGrows) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s));
    struct Size {
        int rows, cols;
    };
    // Much too small, one column short, one row short.
    for (const Size size : {Size{20, 30}, Size{25, 39}, Size{24, 80}}) {
        SCOPED_TRACE(testing::Message() << size.cols << " by " << size.rows);
        s.resize(size.rows, size.cols);
        ASSERT_TRUE(s.waitForWords(tooSmallMessage(size.cols, size.rows)));
        EXPECT_EQ(s.screenText().find("╔"), std::string::npos) << s.dump();
        s.resize(25, 80);
        ASSERT_TRUE(waitForBoard(s));
    }
}

TEST(Terminal, TheTooSmallMessageBreaksItsLinesBetweenWords) {
    struct Case {
        char graphics;
        int rows, cols;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {'n',
         25,
         40,
         {"CALLORA needs a terminal of at least 80", "columns by 25 rows; this one has 40 by",
          "25. Please enlarge it."}},
        {'y',
         20,
         30,
         {"CALLORA needs a terminal of at", "least 40 columns by 25 rows;", "this one has 30 by 20. Please",
          "enlarge it."}},
        // A word longer than the row is the one thing broken.
        {'y', 3, 5, {"CALLO", "RA", "needs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << " by " << c.rows);
        PtySession s;
        ASSERT_TRUE(answerToBoard(s, c.graphics, 'n', 'y'));
        s.resize(c.rows, c.cols);
        ASSERT_TRUE(s.waitForRows(1, c.lines));
    }
}

TEST(Terminal, AKeyTypedWhileTheTerminalIsTooSmallIsKept) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s));
    s.resize(20, 30);
    ASSERT_TRUE(s.waitForWords(tooSmallMessage(30, 20)));
    s.sendKeys("e");
    s.resize(25, 80);
    ASSERT_TRUE(s.waitFor(
        [&] {
            return s.rowsText(1, 20) == std::vector(kBoardRows.begin(), kBoardRows.begin() + 20) &&
                   s.textAt(22, 1, 26) == kPlayAnother && s.cursorRow() == 23 && s.cursorCol() == 1;
        },
        "the end-of-game question"));
}

TEST(Terminal, ASignalAtTheBoardGivesTheTerminalBackAndEndsTheProgramByThatSignal) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        PtySession s;
        ASSERT_TRUE(answerToBoard(s));
        ASSERT_TRUE(s.altScreen());
        EXPECT_TRUE(endsBySignalWithTerminalBack(s, sig));
    }
}

TEST(Terminal, ClosingTheTerminalEndsTheProgram) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s));
    s.hangUp();
    const auto status = s.waitExit();
    ASSERT_TRUE(status) << "still running after the terminal was closed";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGHUP);
}

TEST(Terminal, WithoutATerminalItSaysSoOnStderrAndExitsWithStatusOne) {
    const PipedRun run = runWithoutTerminal("/dev/null");
    ASSERT_TRUE(WIFEXITED(run.status)) << "wait status " << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(run.err, "callora: standard input and output must be a terminal\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace e2e
