// The 40-column screen across the window: while the width is 40 and the window has 80 columns or
// more, each of the screen's 25 rows is a double-width line, so the board fills the window; at 80
// columns, in a narrower window, and after the run however it ends, no row is.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "CalloraScreens.h"
#include "PtySession.h"

using namespace e2e;

namespace {

int doubledRows(const PtySession& s) {
    int doubled = 0;
    for (int row = 1; row <= s.rows(); ++row) doubled += s.doubleWidthRow(row) ? 1 : 0;
    return doubled;
}

::testing::AssertionResult waitForDoubledRows(PtySession& s, int rows) {
    return s.waitFor([&] { return doubledRows(s) == rows; }, std::to_string(rows) + " double-width rows");
}

}  // namespace

TEST(DoubleWidth, TheFortyColumnBoardIsDrawnInDoubleWidthRowsAndNoneIsLeftAfterTheRun) {
    struct Case {
        const char* term;  // vt100 has no second screen: its rows are the ones the shell gets back
        int rows;
        int endSignal;  // 0: the run ends at the end-of-game question; SIGSEGV: the crash handler's bytes
    };
    for (const Case& c :
         {Case{"xterm-256color", 25, 0}, Case{"xterm-256color", 30, SIGTERM}, Case{"vt100", 25, 0},
          Case{"vt100", 25, SIGTERM}, Case{"vt100", 27, SIGHUP}, Case{"vt100", 25, SIGSEGV}}) {
        SCOPED_TRACE(testing::Message()
                     << "TERM=" << c.term << ", " << c.rows << " rows, signal " << c.endSignal);
        LaunchOptions options;
        options.rows = c.rows;
        options.env = {std::string("TERM=") + c.term};
        PtySession s(options);
        ASSERT_TRUE(s.waitForText("Do you need instructions?"));
        EXPECT_EQ(doubledRows(s), 0) << "the 80-column notice";
        ASSERT_TRUE(answerToBoard(s, 'y', 'n', 'y'));
        ASSERT_TRUE(waitForDoubledRows(s, 25)) << s.dump();
        // The board's text stands in the first 40 cells of each row, each cell twice as wide.
        EXPECT_EQ(s.rowsText(1, 25), kBoardRows);
        // A number called redraws part of the board: the rows stay double width.
        s.sendKeys("1");
        ASSERT_TRUE(s.waitFor([&] { return s.rowText(9).find(" 2") != std::string::npos; }, "a call"));
        EXPECT_EQ(doubledRows(s), 25);
        if (c.endSignal == 0) {
            s.sendKeys("e");
            ASSERT_TRUE(s.waitFor([&] { return s.rowText(22).starts_with(kPlayAnother.substr(0, 20)); },
                                  "play another?"));
            s.sendKeys("n");
        } else {
            s.sendSignal(c.endSignal);
        }
        ASSERT_TRUE(s.waitExit());
        EXPECT_EQ(doubledRows(s), 0) << "after the run\n" << s.dump();
    }
}

TEST(DoubleWidth, AWindowNarrowerThanEightyColumnsGetsSingleWidthRows) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s, 'y', 'n', 'y'));
    ASSERT_TRUE(waitForDoubledRows(s, 25));
    s.resize(25, 79);
    ASSERT_TRUE(s.waitFor([&] { return doubledRows(s) == 0 && s.rowsText(1, 25) == kBoardRows; },
                          "the board in single-width rows"))
        << s.dump();
    s.resize(25, 80);
    ASSERT_TRUE(waitForDoubledRows(s, 25));
    EXPECT_EQ(s.rowsText(1, 25), kBoardRows);
}
