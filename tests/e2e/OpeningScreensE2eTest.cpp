// The opening screens as the real binary draws them in an 80x25 terminal.
#include <gtest/gtest.h>

#include "CalloraScreens.h"
#include "PtySession.h"

namespace e2e {
namespace {

TEST(OpeningScreens, NoticeThenBothInstructionPagesThenTheGraphicsQuestion) {
    PtySession s;
    ASSERT_TRUE(s.waitForRows({
        {1, ""},
        {3, "                   CALLORA  K A R V E N O"},
        {7, "                             N O T I C E"},
        {22, ""},
        {23, "             * * *  Do you need instructions?  (Y/N)  * * *"},
        {24, ""},
        {25, ""},
    }));
    EXPECT_EQ(s.bells(), 0);

    // A key that is no answer rings the bell and leaves the notice as it is.
    const auto notice = s.rowsText(1, 25);
    s.sendKeys("x");
    ASSERT_TRUE(s.waitFor([&] { return s.bells() == 1; }, "the bell"));
    EXPECT_EQ(s.rowsText(1, 25), notice);

    s.sendKeys("y");
    ASSERT_TRUE(s.waitForRows({
        {2, "                          ┌──────────────────────┐"},
        {3, "                          │ CALLORA INSTRUCTIONS │"},
        {4, "                          └──────────────────────┘"},
        {6, "     CALLORA is a PC implementation of the traditional game of BINGO."},
        {21, "     cards and press 1 again to call the next number."},
        {23, "            PRESS ANY KEY TO CONTINUE"},
        {24, ""},
    }));

    // Any key turns the page: a letter that answers no elsewhere, then a function key.
    s.sendKeys("N");
    ASSERT_TRUE(s.waitForRows({
        {1, "     VERIFYING A WINNER:"},
        {8, "     again because the number entered could not be found amoung those called."},
        {11, "     about it."},
        {13, "            PRESS ANY KEY TO CONTINUE"},
        {14, ""},
        {23, ""},
    }));
    s.sendKeys(key::kF1);
    ASSERT_TRUE(waitForQuestion(s, 3, kGraphicsQuestion));
    EXPECT_EQ(s.bells(), 1);
}

}  // namespace
}  // namespace e2e
