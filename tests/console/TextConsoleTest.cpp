// The screen model's rules: where printed text goes, scrolling, widths, colours and bad arguments.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "console/TextConsole.h"
#include "cp437/Cp437.h"
#include "support/ScreenText.h"
#include "support/ScriptedTerminal.h"

namespace {

// The console starts 80 columns wide and keeps that width unless a test sets another. It is
// constructed from the terminal, which must therefore be declared first.
struct Console : ::testing::Test {
    ScriptedTerminal terminal;
    TextConsole console{terminal};
    const Screen& screen() const { return console.screen(); }
    // These checks do not end the test, so both coordinates are reported; a failure is located
    // here, not at the calling test.
    void cursorIs(int row, int col) const {
        EXPECT_EQ(screen().cursorRow, row);
        EXPECT_EQ(screen().cursorCol, col);
    }
};

TEST_F(Console, TextAsWideAsTheScreenAdvancesExactlyOneRow) {
    console.setWidth(40);
    // The 40th character leaves a line end pending, and the line end of printLine uses that one up
    // without adding another. Otherwise "B" would land on row 3 with an empty row above it.
    console.printLine(std::string(40, 'A'));
    cursorIs(2, 1);
    EXPECT_FALSE(screen().pendingLineEnd);
    console.printLine("B");
    EXPECT_EQ(rowText(screen(), 1), std::string(40, 'A'));
    EXPECT_EQ(rowText(screen(), 2), "B");
    cursorIs(3, 1);
}

TEST_F(Console, LastColumnLeavesALineEndPending) {
    console.setWidth(40);
    console.locate(5, 39);
    // Two characters exactly fill columns 39 and 40. The cursor stays on column 40, and only the
    // flag tells that this cell is already taken.
    console.printText("XY");
    cursorIs(5, 40);
    EXPECT_TRUE(screen().pendingLineEnd);
    console.printText("Z");  // the pending line end comes first
    // "Z" opens row 6 because the pending line end is carried out before it is written, so the
    // cursor ends in column 2.
    EXPECT_EQ(textAt(screen(), 6, 1, 1), "Z");
    cursorIs(6, 2);
    console.locate(7, 40);
    console.printText("Q");
    console.locate(8, 1);  // locate forgets a pending line end
    EXPECT_FALSE(screen().pendingLineEnd);
    // Had the line end survived the locate, "R" would appear on row 9.
    console.printText("R");
    EXPECT_EQ(rowText(screen(), 8), "R");
}

TEST_F(Console, EmptyPrintLineOnlyEndsTheLine) {
    console.locate(3, 10);
    console.printLine();
    cursorIs(4, 1);
    EXPECT_EQ(rowText(screen(), 3), "");
}

// A text longer than the room left on its row moves whole to the next one, unless it already
// starts in column 1, where moving would gain nothing. Room counts the cursor's own cell: from
// column 35 of 40 there are 6.
TEST_F(Console, FitRuleMovesATextThatDoesNotFitToTheNextRow) {
    console.setWidth(40);
    console.locate(2, 35);
    console.printText("0123456789");  // 10 characters, 6 columns left
    EXPECT_EQ(rowText(screen(), 2), "");
    EXPECT_EQ(rowText(screen(), 3), "0123456789");
    cursorIs(3, 11);

    console.locate(4, 35);
    console.printText("012345");  // exactly the room left: stays
    EXPECT_EQ(textAt(screen(), 4, 35, 6), "012345");

    console.locate(6, 1);
    // Fifty characters cannot fit on any row of 40, so they split where they stand: 40 on row 6
    // and 10 on row 7.
    console.printText(std::string(50, 'W'));  // longer than the width from column 1: wraps in place
    EXPECT_EQ(rowText(screen(), 6), std::string(40, 'W'));
    EXPECT_EQ(rowText(screen(), 7), std::string(10, 'W'));

    console.locate(9, 40);
    // Printed in column 40, where a move to the next row would show in the cursor position.
    console.printText("");  // an empty text is never moved
    cursorIs(9, 40);
}

TEST_F(Console, PrintUsingAppliesNoFitRule) {
    console.setWidth(40);
    console.locate(1, 39);
    // "75" fills columns 39 and 40 and the call then ends the line itself, so the cursor goes to
    // row 2 and no further.
    console.printUsing("##", {75});
    EXPECT_EQ(textAt(screen(), 1, 39, 2), "75");
    cursorIs(2, 1);
}

TEST_F(Console, LineEndOnRow24ScrollsRowsOneTo24AndLeavesRow25) {
    // Set before the clear, so that all rows begin on background 1 and the row created by the
    // scroll can be told apart by its colours.
    console.setColour(7, 1, 1);
    console.clearScreen();
    for (int row = 1; row <= 24; ++row) {
        // Each row is addressed with locate and its text left without a line end, so nothing
        // scrolls while the screen is being filled.
        console.locate(row, 1);
        console.printText("row " + std::to_string(row));
    }
    console.locate(25, 1);
    console.printText("status");
    // Changed just before the scroll: the new row must take these colours, whereas row 25 keeps
    // the old background.
    console.setColour(2, 4, 1);
    console.locate(24, 10);
    console.printLine();
    EXPECT_EQ(rowText(screen(), 1), "row 2");
    EXPECT_EQ(rowText(screen(), 23), "row 24");
    EXPECT_EQ(rowText(screen(), 24), "");
    EXPECT_EQ(rowText(screen(), 25), "status");
    cursorIs(24, 1);
    // The new row takes the current colours.
    EXPECT_EQ(screen().at(24, 1), (Cell{' ', 2, 4}));
    // Both ends of the row are compared, so a fill that stops short of column 80 is noticed.
    EXPECT_EQ(screen().at(24, 80), (Cell{' ', 2, 4}));
    // Row 25 lies outside the scrolled area, and neither its text nor its colours may change.
    EXPECT_EQ(screen().at(25, 80).bg, 1);
}

TEST_F(Console, ClearScreenBlanksEveryRowInTheCurrentColoursAndKeepsTheCursorLook) {
    console.printText("junk");
    console.locate(10, 5, 1, 0, 7);
    console.setColour(7, 1, 1);
    console.clearScreen();
    cursorIs(1, 1);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen().at(row, 1), (Cell{' ', 7, 1})) << row;
    EXPECT_TRUE(screen().cursorVisible);
    EXPECT_EQ(screen().cursorStart, 0);
}

// A real change of width empties the screen and resets the cursor's shape and place. Asking for
// the width already in use must do none of this, or a program that repeats the call would lose its
// screen.
TEST_F(Console, SetWidthSwitchesOnceAndThenChangesNothing) {
    console.setColour(7, 1, 1);
    console.clearScreen();
    console.locate(5, 5, 1, 0, 7);
    console.setWidth(40);
    EXPECT_EQ(screen().width, 40);
    cursorIs(1, 1);
    EXPECT_EQ(screen().cursorStart, 7);  // the display's default underline
    EXPECT_EQ(screen().cursorStop, 7);
    // Rows 1 to 24 come back on background 0 although the current background is 1; row 25 alone
    // takes the current colours.
    EXPECT_EQ(screen().at(1, 1), (Cell{' ', 7, 0}));
    EXPECT_EQ(screen().at(24, 40), (Cell{' ', 7, 0}));
    EXPECT_EQ(screen().at(25, 1), (Cell{' ', 7, 1}));
    EXPECT_EQ(screen().fg, 7);  // the current colours stay
    EXPECT_EQ(screen().bg, 1);

    console.printText("kept");
    console.locate(3, 9, 1, 0, 7);
    // A copy, since screen() gives a reference and the comparison would otherwise hold the screen
    // against itself.
    const Screen before = screen();
    console.setWidth(40);
    EXPECT_EQ(screen().cells, before.cells);
    cursorIs(3, 9);
    EXPECT_EQ(screen().cursorStart, 0);
}

// The content is lost only if the width has to be switched back. The second console shares the
// terminal but has never changed its width, so its text must stay.
TEST_F(Console, RestoreDisplayBringsBackTheStartWidthEmpty) {
    console.setWidth(40);
    console.printText("board");
    console.restoreDisplay();
    EXPECT_EQ(screen().width, 80);
    EXPECT_EQ(rowText(screen(), 1), "");
    cursorIs(1, 1);

    TextConsole untouched{terminal};
    untouched.printText("stays");
    untouched.restoreDisplay();  // the width never changed: the content stays
    EXPECT_EQ(rowText(untouched.screen(), 1), "stays");
}

TEST_F(Console, BeepRingsTheBellAndLeavesTheScreenAlone) {
    console.printText("x");
    // The cells are compared as a whole, because a bell written like ordinary text would leave a
    // character or move the cursor.
    const Screen before = screen();
    console.beep();
    console.beep();
    EXPECT_EQ(terminal.bells(), 2);
    EXPECT_EQ(screen().cells, before.cells);
    cursorIs(1, 2);
}

TEST_F(Console, CodePage437TextsLandAsTheirBytes) {
    // The literal is turned into code page 437, where each of these characters is a single byte.
    // Printed as UTF-8, each would take three cells.
    console.printText("╔═╗│"_cp);
    EXPECT_EQ(screen().at(1, 1).ch, 0xC9);
    EXPECT_EQ(screen().at(1, 2).ch, 0xCD);
    EXPECT_EQ(screen().at(1, 3).ch, 0xBB);
    EXPECT_EQ(screen().at(1, 4).ch, 0xB3);
    // The row text converts back, so it equals the original characters and not the bytes checked
    // above.
    EXPECT_EQ(rowText(screen(), 1), "╔═╗│");
}

// Every out-of-range argument is error 5: the error stop's message, then its key wait.
struct IllegalCall {
    // Used three times: in the failure message, as the printed parameter and, through caseName, as
    // the test's name. It therefore has to be different for each case.
    const char* what;
    // A plain function pointer, so the lambdas in the list below may not capture anything; they
    // get their console as an argument.
    void (*call)(TextConsole&);
};

// What gtest shows of a case beside its name.
void PrintTo(const IllegalCall& c, std::ostream* out) {
    *out << c.what;
}

// "scan line -1" as a test name: ScanLineMinus1.
std::string caseName(const ::testing::TestParamInfo<IllegalCall>& info) {
    // gtest takes only letters, digits and underscores in such names, so blanks are dropped and
    // the next word gets a capital: "column 41 at width 40" becomes Column41AtWidth40.
    std::string name;
    bool wordStart = true;
    for (const char* p = info.param.what; *p != 0; ++p) {
        // The character functions are undefined for negative values, which a plain char can have.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '-') {
            // Spelled out because dropping the sign would give "border -1" the name of a border 1.
            name += "Minus";
        } else if (std::isalnum(c)) {
            name += static_cast<char>(wordStart ? std::toupper(c) : c);
        }
        // A minus ends a word just as a blank does; a digit does not, so a letter right behind one
        // keeps its case.
        wordStart = std::isalnum(c) == 0;
    }
    return name;
}

class IllegalFunctionCall : public ::testing::TestWithParam<IllegalCall> {};

// The bad call must not return: it writes the message, waits for a key and leaves by exception, so
// the screen is examined only afterwards.
TEST_P(IllegalFunctionCall, StopsWithError5) {
    ScriptedTerminal terminal;
    terminal.snapshot();
    terminal.key("k");  // the key that ends the error stop
    TextConsole console{terminal};
    EXPECT_THROW(GetParam().call(console), RunStopped);
    std::string all;  // rows run together, so a message wrapped on a 40-column screen reads whole
    // On 40 columns the module name ends in column 39, and the two blanks behind it fall on column
    // 40 and on column 1 of the next row. The search needs both, so the rows must be joined at
    // their full width.
    for (int row = 1; row <= 25; ++row) all += console.screen().rowText(row);
    EXPECT_NE(all.find("Illegal function call in module CALLORA  at address "), std::string::npos)
        << GetParam().what;
    // The key was used, which shows that the stop waited for it before throwing.
    EXPECT_TRUE(terminal.scriptDone());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Arguments, IllegalFunctionCall,
    ::testing::Values(
        IllegalCall{"row 0", [](TextConsole& c) { c.locate(0, 1); }},
        IllegalCall{"row 26", [](TextConsole& c) { c.locate(26, 1); }},
        IllegalCall{"column 0", [](TextConsole& c) { c.locate(1, 0); }},
        IllegalCall{"column 81", [](TextConsole& c) { c.locate(1, 81); }},
        IllegalCall{"column 41 at width 40", [](TextConsole& c) { c.setWidth(40); c.locate(1, 41); }},
        IllegalCall{"visibility 2", [](TextConsole& c) { c.locate(1, 1, 2); }},
        IllegalCall{"scan line 32", [](TextConsole& c) { c.locate(1, 1, 1, 0, 32); }},
        IllegalCall{"scan line -1", [](TextConsole& c) { c.locate(1, 1, 1, -1, 7); }},
        IllegalCall{"foreground 32", [](TextConsole& c) { c.setColour(32, 0, 0); }},
        IllegalCall{"background 16", [](TextConsole& c) { c.setColour(7, 16, 0); }},
        IllegalCall{"border -1", [](TextConsole& c) { c.setColour(7, 0, -1); }},
        IllegalCall{"width 60", [](TextConsole& c) { c.setWidth(60); }},
        IllegalCall{"format without a field", [](TextConsole& c) { c.printUsing("ab", {1}); }}),
    caseName);
// clang-format on

// The address is made of the raising place's file name and line, not of the path the build gave
// the compiler (a build directory elsewhere, ccache's relative paths, Debian's "." for the tree, a
// layer's include root): every build of a version shows the same address for the same fault.
TEST(ErrorStop, TheAddressIsMadeOfTheFileNameAndTheLine) {
    const RaisedAt here = RaisedAt::current();
    EXPECT_EQ(std::string(sourceName(here)), "TextConsoleTest.cpp");
    ScriptedTerminal terminal;
    terminal.snapshot();
    terminal.key("k");
    TextConsole console{terminal};
    EXPECT_THROW(console.stopWithError(errors::kDeviceFault, here), RunStopped);
    EXPECT_EQ(console.stopMessage(), "Device fault in module CALLORA  at address " + errorAddress(here));
    EXPECT_EQ(errorAddress(here), errorAddress("TextConsoleTest.cpp", here.line()));

    const std::string address = errorAddress("src/printer/PrinterPort.cpp", 107);
    EXPECT_EQ(address.substr(5), "006B") << "the offset is the line";
    for (const char* spelling :
         {"PrinterPort.cpp", "./src/printer/PrinterPort.cpp", "../../../src/printer/PrinterPort.cpp",
          "/build/callora-1.0.0/src/printer/PrinterPort.cpp",
          "/tmp/b/src/layers/printer/printer/PrinterPort.cpp"})
        EXPECT_EQ(errorAddress(spelling, 107), address) << spelling;
    EXPECT_NE(errorAddress("src/printer/PrinterDevice.cpp", 107), address) << "another file, another segment";
}

// The screen is followed row by row: the stop first ends the unfinished line on row 3, writes its
// message on row 4, leaves row 5 empty, asks for a key on row 6 and ends with the cursor on row 7.
TEST(ErrorStop, WritesTheMessageThenWaitsForAKeyWithTypeAheadDiscarded) {
    ScriptedTerminal terminal;
    terminal.key("a");  // typed ahead: discarded after the pause
    terminal.snapshot();
    terminal.key("b");  // the key that ends the stop
    TextConsole console{terminal};
    console.locate(3, 1);
    console.printText("xyz");
    // No place is passed, so the checks below look only at the form of the address and not at its
    // digits.
    EXPECT_THROW(console.stopWithError(errors::kDeviceTimeout), RunStopped);
    const Screen& s = console.screen();
    EXPECT_EQ(rowText(s, 3), "xyz");
    const std::string line = rowText(s, 4);
    // Ends the test on a mismatch, which also guarantees that the row is long enough for the
    // subtraction in the next step.
    ASSERT_TRUE(line.starts_with("Device timeout in module CALLORA  at address ")) << line;
    // The last nine characters, four digits, a colon and four digits, given that the row text ends
    // without trailing blanks.
    const std::string address = line.substr(line.size() - 9);
    EXPECT_TRUE(std::all_of(address.begin(), address.end(), [](char c) {
        return c == ':' || std::isdigit(c) || (c >= 'A' && c <= 'F');
    })) << address;
    // The check above would accept colons anywhere, so the separator's position is tested by
    // itself.
    EXPECT_EQ(address[4], ':');
    EXPECT_EQ(rowText(s, 5), "");
    EXPECT_EQ(rowText(s, 6), "Hit any key to return to system");
    EXPECT_EQ(s.cursorRow, 7);
    // The single pause comes before the typed keys are thrown away, so that a key struck just as
    // the error appears cannot dismiss it unread.
    EXPECT_EQ(terminal.pauses(), 1);
    ASSERT_EQ(terminal.snapshots().size(), 1u);  // it waited although "a" had been typed
    EXPECT_TRUE(terminal.scriptDone());
}

// Number and text are separate fields that callers may rely on independently, so both are fixed
// here. Each check names the other field, which identifies the entry that failed.
TEST(ErrorStop, ErrorNumbersAndTexts) {
    const std::tuple<Error, int, std::string_view> cases[] = {
        {errors::kIllegalFunctionCall, 5, "Illegal function call"},
        {errors::kOverflow, 6, "Overflow"},
        {errors::kDeviceTimeout, 24, "Device timeout"},
        {errors::kDeviceFault, 25, "Device fault"},
        {errors::kOutOfPaper, 27, "Out of paper"},
        {errors::kDeviceIoError, 57, "Device I/O error"},
        {errors::kDeviceUnavailable, 68, "Device unavailable"},
    };
    for (const auto& [error, number, text] : cases) {
        EXPECT_EQ(error.number, number) << text;
        EXPECT_EQ(error.text, text) << number;
    }
}

}  // namespace
