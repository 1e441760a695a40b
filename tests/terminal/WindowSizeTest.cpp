// The window size the program works with, and the message for a window too small for the screen.
#include <gtest/gtest.h>

#include "terminal/WindowSize.h"

namespace {

using window::Size;

TEST(WindowSize, ReportedSizesAreTakenWithinOneAndTheLargestUsefulSize) {
    struct Case {
        Size reported, previous, known, usable;
    };
    const Case cases[] = {
        {{25, 80}, {24, 80}, {25, 80}, {25, 80}},
        {{0, 0}, {30, 100}, {30, 100}, {30, 100}},  // unknown: the size stays
        {{0, 90}, {30, 100}, {30, 90}, {30, 90}},
        {{1, 1}, {25, 80}, {1, 1}, {1, 1}},
        {{32768, 80}, {25, 80}, {32768, 80}, {window::kLargest.rows, 80}},
        {{65535, 65535}, {25, 80}, {65535, 65535}, window::kLargest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reported.columns << " by " << c.reported.rows);
        EXPECT_EQ(window::known(c.reported, c.previous), c.known);
        EXPECT_EQ(window::usable(c.known), c.usable);
    }
}

TEST(WindowSize, TheTooSmallMessageNamesTheReportedSizeAndKeepsToTheWindow) {
    // Clamped for drawing, the size named is still the terminal's own.
    EXPECT_EQ(window::tooSmallLines({20, 65535}, {20, 512}, 80),
              std::vector<std::string>{
                  "CALLORA needs a terminal of at least 80 columns by 25 rows; this one has 65535 "
                  "by 20. Please enlarge it."});
    // Two rows of six: a word too long for a row is split, and what does not fit is left out.
    EXPECT_EQ(window::tooSmallLines({2, 6}, {2, 6}, 40), (std::vector<std::string>{"CALLOR", "A"}));
}

}  // namespace
