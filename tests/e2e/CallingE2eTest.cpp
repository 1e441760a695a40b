// Number calling and winner verification on the real binary, with the clock stopped at noon from
// outside so the calls are known in advance: the first five calls of a run seeded at 12:00:00.00
// are 42, 39, 7, 30 and 5.
#include <gtest/gtest.h>

#include "CalloraScreens.h"
#include "PtySession.h"

namespace e2e {
namespace {

LaunchOptions atNoon() {
    LaunchOptions options;
    options.env = {"TZ=UTC"};
    stopClockAt(options, "2026-01-01 12:00:00");
    return options;
}

TEST(CallingE2e, CallsTheKnownNumbersAndVerifiesACalledAndAnUncalledOne) {
    PtySession s(atNoon());
    ASSERT_TRUE(answerToBoard(s));

    s.sendKeys("1");
    ASSERT_TRUE(s.waitForRows({{9, "║  6 │ 21 │ 36 │ 51 │ 66 ║ │NUMBER  2│"},
                               {11, "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  N │ 42 │"},
                               {15, "║ 12 │ 27 │[42]│ 57 │ 72 ║ choice from"}}));
    ASSERT_TRUE(s.waitFor([&] { return s.cursorRow() == 16 && s.cursorCol() == 35; }, "cursor parked"));

    s.sendKeys("1");
    s.sendKeys("1");
    // The screen may arrive in pieces: wait for every row checked.
    ASSERT_TRUE(s.waitForRows({{9, "║  6 │ 21 │ 36 │ 51 │ 66 ║ │NUMBER  4│"},
                               {10, "║[ 7]│ 22 │ 37 │ 52 │ 67 ║ ├────┬────┤"},
                               {11, "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  B │  7 │"},
                               {12, "║  9 │ 24 │[39]│ 54 │ 69 ║ └────┴────┘"}}));
    EXPECT_EQ(s.bells(), 0);

    // 39 has been called: O.K., without a bell.
    s.sendKeys("2");
    ASSERT_TRUE(s.waitForRows({{8, "║  5 │ 20 │ 35 │ 50 │ 65 ║ │VERIFYING│"},
                               {21, "  TYPE THE LETTER OF THE NUMBER"},
                               {22, "  AND PRESS ENTER:"},
                               {23, "?"}}));
    s.sendKeys("n\r");
    ASSERT_TRUE(s.waitForRows({{21, " ENTER THE NUMBER TO BE VERIFIED"}, {23, "?"}}));
    s.sendKeys("39\r");
    ASSERT_TRUE(s.waitForRows({{8, "║  5 │ 20 │ 35 │ 50 │ 65 ║ │  NUMBER │"},
                               {9, "║  6 │ 21 │ 36 │ 51 │ 66 ║ │   O.K.  │"},
                               {11, "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  n │ 39 │"},
                               {22, " ARE THERE ANY MORE WINNERS  (Y/N)?"}}));
    EXPECT_EQ(s.bells(), 0);

    // 40 has not: INCORRECT, with a bell.
    s.sendKeys("y");
    ASSERT_TRUE(s.waitForRows({{21, "  TYPE THE LETTER OF THE NUMBER"}, {23, "?"}}));
    s.sendKeys("N\r");
    ASSERT_TRUE(s.waitForRows({{21, " ENTER THE NUMBER TO BE VERIFIED"}, {23, "?"}}));
    s.sendKeys("40\r");
    ASSERT_TRUE(s.waitForRows(
        {{9, "║  6 │ 21 │ 36 │ 51 │ 66 ║ │INCORRECT│"}, {11, "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  N │ 40 │"}}));
    ASSERT_TRUE(s.waitFor([&] { return s.bells() == 1; }, "one bell for the uncalled number"));

    // Back to the game: the panel shows the next pick's ordinal and the fields "-" and "--".
    s.sendKeys("n");
    ASSERT_TRUE(s.waitForRows({{22, " CONTINUE THE GAME (Y/N)?"}}));
    s.sendKeys("y");
    ASSERT_TRUE(s.waitForRows({{8, "║  5 │ 20 │ 35 │ 50 │ 65 ║ │ PICKING │"},
                               {9, "║  6 │ 21 │ 36 │ 51 │ 66 ║ │NUMBER  4│"},
                               {11, "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  - │ -- │"},
                               {20, "----------------------------------------"},
                               {21, "  1 = Pick Number   2 = Verify Winner"},
                               {22, "  E = End Game      P = Print Cards"},
                               {23, ""}}));
    ASSERT_TRUE(s.waitFor([&] { return s.cursorRow() == 16 && s.cursorCol() == 35; }, "cursor parked"));

    // The calls go on where they stopped.
    s.sendKeys("1");
    ASSERT_TRUE(s.waitForRows(
        {{9, "║  6 │ 21 │ 36 │ 51 │ 66 ║ │NUMBER  5│"}, {11, "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  I │ 30 │"}}));
}

}  // namespace
}  // namespace e2e
