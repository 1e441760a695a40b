#include <gtest/gtest.h>

#include "console/Screen.h"

namespace {

// The terminal keeps the screen it drew last and takes each new one with assignChanged: after any
// run of writes, copies and clears, what it holds must be the new screen, row for row.
TEST(Screen, AssignChangedLeavesTheSameScreenAsACopy) {
    Screen console;
    Screen shown;
    Screen copied;
    const auto check = [&](const char* after) {
        shown.assignChanged(console);
        copied = console;
        for (int row = 1; row <= Screen::kRows; ++row)
            EXPECT_EQ(shown.row(row), copied.row(row)) << "row " << row << " after " << after;
        EXPECT_EQ(shown.cursorRow, copied.cursorRow) << after;
        EXPECT_EQ(shown.cursorCol, copied.cursorCol) << after;
        EXPECT_EQ(shown.width, copied.width) << after;
        EXPECT_EQ(shown.border, copied.border) << after;
        EXPECT_EQ(shown.inLineEntry, copied.inLineEntry) << after;
    };
    console.at(23, 1).ch = 'x';
    console.cursorCol = 2;
    check("a typed character");
    console.at(23, 1).ch = ' ';
    console.cursorCol = 1;
    check("its backspace");
    const Screen before = console;  // a screen kept aside and put back, as a line entry does
    console.at(5, 10) = Cell{'7', 14, 1};
    check("a cell in colour");
    console = before;
    check("the kept screen put back");
    console = Screen{};
    console.width = 40;
    console.border = 3;
    console.inLineEntry = true;
    check("a cleared screen of 40 columns");
}

}  // namespace
