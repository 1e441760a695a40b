// Line entry: the prompt, editing keys, the reading of numbers and texts, and rejected entries.
#include <gtest/gtest.h>

#include <tuple>

#include "console/EntryParsing.h"
#include "console/Keys.h"
#include "console/TextConsole.h"
#include "support/ScreenText.h"
#include "support/ScriptedTerminal.h"

namespace {

using keys::extended;

// The line entry on a console 40 columns wide.
struct LineEntry : ::testing::Test {
    ScriptedTerminal terminal;
    TextConsole console{terminal};
    // The column sums of the tests on this fixture rest on 40 columns: the prompt "? " takes two,
    // which leaves 38 for the entry on its first row.
    void SetUp() override { console.setWidth(40); }
    const Screen& screen() const { return console.screen(); }
};

// Blanks and tabs are dropped wherever they stand, so "1 2" reads as 12, and an entry with nothing
// else in it is a valid 0. Hexadecimal and "inf" are listed because common library conversions
// accept them while this parser must not.
TEST(ParseNumber, Table) {
    struct Case {
        const char* entry;
        ParsedNumber::Kind kind;
        float value;
    };
    using K = ParsedNumber::Kind;
    // The limits are those of float: 1E39 lies above its largest value, about 3.4E38, and is an
    // Overflow with either sign, while 1E-50 is too small to represent and becomes a valid 0.
    const Case cases[] = {
        {"", K::Valid, 0},        {"   ", K::Valid, 0},        {"1 2", K::Valid, 12},
        {"1E2", K::Valid, 100},   {"1e2", K::Valid, 100},      {" -4 ", K::Valid, -4},
        {"+2.5", K::Valid, 2.5f}, {"4.0", K::Valid, 4},        {".5", K::Valid, 0.5f},
        {"7.", K::Valid, 7},      {"1.5E-1", K::Valid, 0.15f}, {"1\t0", K::Valid, 10},
        {"12AB", K::Invalid, 0},  {"AB", K::Invalid, 0},       {"1,2", K::Invalid, 0},
        {"1.2.3", K::Invalid, 0}, {"1E", K::Invalid, 0},       {"--1", K::Invalid, 0},
        {".", K::Invalid, 0},     {"0x10", K::Invalid, 0},     {"inf", K::Invalid, 0},
        {"1E39", K::Overflow, 0}, {"-1E39", K::Overflow, 0},   {"1E-50", K::Valid, 0},
    };
    for (const Case& c : cases) {
        const ParsedNumber n = parseNumber(c.entry);
        EXPECT_EQ(n.kind, c.kind) << '"' << c.entry << '"';
        // The value counts only for a valid entry; the zeros in the Invalid and Overflow rows are
        // not compared.
        if (c.kind == K::Valid) {
            EXPECT_EQ(n.value, c.value) << '"' << c.entry << '"';
        }
    }
}

// An empty optional means the entry is rejected. A comma is accepted only inside quotes, blanks
// around the text go while those inside it stay, a missing closing quote is tolerated, and
// anything but blanks after a closing quote rejects the entry.
TEST(ParseText, Table) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  b  ", "b"},
        {"", ""},
        {"BI", "BI"},
        {"B,C", std::nullopt},
        {"\"B,C\"", "B,C"},
        {" \"x\"  ", "x"},
        {"\"x\" y", std::nullopt},
        {"\"open", "open"},
        {"a b ", "a b"},
        {"o", "o"},
    };
    // The empty entry expects an empty string, which is an accepted text and does not compare
    // equal to nullopt.
    for (const auto& [entry, text] : cases) EXPECT_EQ(parseText(entry), text) << '"' << entry << '"';
}

TEST_F(LineEntry, PromptEchoAndTheLineEnd) {
    console.locate(23, 1);
    terminal.typeLine("42");
    EXPECT_EQ(console.inputNumber(), 42.0f);
    EXPECT_EQ(rowText(screen(), 23), "? 42");
    EXPECT_EQ(screen().cursorRow, 24);
    EXPECT_EQ(screen().cursorCol, 1);
    EXPECT_FALSE(screen().inLineEntry);
}

TEST_F(LineEntry, CursorIsShownOnlyWhileTheEntryWaits) {
    console.locate(5, 1, 0);
    terminal.type("7");
    terminal.snapshot();
    terminal.key("\r");
    console.inputNumber();
    ASSERT_EQ(terminal.snapshots().size(), 1u);
    EXPECT_TRUE(terminal.snapshots()[0].cursorShown());
    EXPECT_EQ(terminal.snapshots()[0].cursorCol, 4);
    EXPECT_FALSE(screen().cursorShown());
}

TEST_F(LineEntry, EditingKeys) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        const char* result;
    };
    const std::string left = extended(keys::Left), right = extended(keys::Right), home = extended(keys::Home),
                      end = extended(keys::End), del = extended(keys::Delete), ins = extended(keys::Insert);
    const Case cases[] = {
        {"backspace", {"a", "b", "c", "\b"}, "ab"},
        {"backspace at the start", {"\b", "a"}, "a"},
        {"overwrite is the first mode", {"a", "b", "c", left, left, "X"}, "aXc"},
        {"insert after Ins", {"a", "c", left, ins, "b"}, "abc"},
        {"Ins twice is overwrite again", {"a", "c", left, ins, ins, "b"}, "ab"},
        {"home and delete", {"x", "a", "b", home, del}, "ab"},
        {"end appends", {"a", "b", home, end, "c"}, "abc"},
        {"right stops at the end", {"a", right, right, "b"}, "ab"},
        {"escape empties", {"a", "b", "\x1b", "c"}, "c"},
        {"up and down do nothing", {"a", extended(keys::Up), extended(keys::Down), "b"}, "ab"},
        {"function keys are ignored", {"a", extended(keys::F1), "b"}, "ab"},
        {"delete at the end", {"a", del}, "a"},
    };
    for (const Case& c : cases) {
        ScriptedTerminal t;
        TextConsole con{t};
        for (const auto& k : c.keys) t.key(k);
        t.key("\r");
        EXPECT_EQ(con.inputText(), c.result) << c.what;
        EXPECT_EQ(rowText(con.screen(), 1), std::string("? ") + c.result) << c.what;
    }
}

TEST_F(LineEntry, UpAndDownRingTheBell) {
    terminal.key(extended(keys::Up));
    terminal.key(extended(keys::Down));
    terminal.typeLine("1");
    console.inputNumber();
    EXPECT_EQ(terminal.bells(), 2);
}

TEST_F(LineEntry, The256thCharacterRingsTheBellAndIsNotTaken) {
    terminal.type(std::string(255, '7'));
    terminal.type("8");
    terminal.key("\r");
    const std::string text = console.inputText();
    EXPECT_EQ(text, std::string(255, '7'));
    EXPECT_EQ(terminal.bells(), 1);
}

TEST_F(LineEntry, OverwritingAtTheLimitIsStillTaken) {
    terminal.type(std::string(255, '1'));
    terminal.key(extended(keys::Home));
    terminal.type("2");
    terminal.key("\r");
    EXPECT_EQ(console.inputText(), "2" + std::string(254, '1'));
    EXPECT_EQ(terminal.bells(), 0);
}

TEST_F(LineEntry, LongEntryWrapsAtTheRightEdgeAndScrollsOnRow24) {
    console.locate(24, 1);
    terminal.type(std::string(45, 'z'));
    terminal.key("\r");
    console.inputText();
    // The wrap scrolled once, the line end after the entry once more.
    EXPECT_EQ(rowText(screen(), 22), "? " + std::string(38, 'z'));
    EXPECT_EQ(rowText(screen(), 23), std::string(7, 'z'));
    EXPECT_EQ(rowText(screen(), 24), "");
    EXPECT_EQ(screen().cursorRow, 24);
}

// An entry whose echo reaches the last column leaves the cursor there with the line end pending,
// as printed text does: nothing moves until a further character or Enter, and Enter ends the
// line once.
TEST(EntryAtTheRightEdge, LineEndStaysPendingUntilTheNextKey) {
    // The waiting position and the position after Enter are given separately, since a full row
    // looks finished but must not move until the next key.
    struct Case {
        const char* what;
        int row;
        int col;
        std::size_t typed;  // characters typed before the wait
        int waitRow;        // the cursor while the entry waits
        int waitCol;
        bool pending;
        // Measured by the word "mark" on row 2, which is expected on row 2 minus this number once
        // the entry is over.
        int scrolled;  // rows scrolled by the time the entry is ended
        int endRow;    // the cursor after Enter
    };
    // The prompt and 38 characters make exactly 40, so the cursor waits in column 40 with the line
    // end pending. A 39th goes to column 1 of the next row and leaves the cursor in column 2. Two
    // full rows are 2 + 78 = 80 cells. Enter on row 24 scrolls once; on row 23 it only moves down.
    const Case cases[] = {
        {"38 characters on row 23", 23, 1, 38, 23, 40, true, 0, 24},
        {"38 characters on row 24", 24, 1, 38, 24, 40, true, 1, 24},
        {"a 39th character wraps", 23, 1, 39, 24, 2, false, 1, 24},
        {"the prompt fills the row", 23, 39, 0, 23, 40, true, 0, 24},
        {"the prompt fills row 24", 24, 39, 0, 24, 40, true, 1, 24},
        {"two full rows", 10, 1, 78, 11, 40, true, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTerminal terminal;
        TextConsole console{terminal};
        console.setWidth(40);
        // A marker near the top, far from the entry, so that any scroll shows as a change of its
        // row.
        console.locate(2, 1);
        console.printText("mark");
        console.locate(c.row, c.col);
        // With a count of 0 this types nothing, and Enter ends an empty entry right behind the
        // prompt.
        terminal.type(std::string(c.typed, 'A'));
        terminal.snapshot();
        terminal.key("\r");
        EXPECT_EQ(console.inputText(), std::string(c.typed, 'A'));
        ASSERT_EQ(terminal.snapshots().size(), 1u);
        const Screen& waiting = terminal.snapshots()[0];
        EXPECT_EQ(waiting.cursorRow, c.waitRow);
        EXPECT_EQ(waiting.cursorCol, c.waitCol);
        EXPECT_EQ(waiting.pendingLineEnd, c.pending);
        EXPECT_EQ(rowText(waiting, 2), "mark") << "nothing scrolls while the entry waits";
        // Scrolling moves the marker up by the expected count. A pending line end handled twice by
        // Enter would move it one row further.
        EXPECT_EQ(rowText(console.screen(), 2 - c.scrolled), "mark");
        EXPECT_EQ(console.screen().cursorRow, c.endRow);
        EXPECT_EQ(console.screen().cursorCol, 1);
        EXPECT_FALSE(console.screen().pendingLineEnd);
    }
}

TEST_F(LineEntry, EditingAtTheRightEdge) {
    console.locate(22, 1);
    terminal.type(std::string(38, 'a'));
    terminal.key("\b");
    terminal.snapshot();  // one cell short of the edge
    terminal.key("b");
    terminal.key(extended(keys::Left));
    terminal.snapshot();  // on the last character
    terminal.key(extended(keys::Right));
    terminal.key("c");
    terminal.key("\r");
    EXPECT_EQ(console.inputText(), std::string(37, 'a') + "bc");
    const auto& shots = terminal.snapshots();
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(std::tuple(shots[0].cursorRow, shots[0].cursorCol, shots[0].pendingLineEnd),
              std::tuple(22, 40, false));
    EXPECT_EQ(std::tuple(shots[1].cursorRow, shots[1].cursorCol, shots[1].pendingLineEnd),
              std::tuple(22, 40, false));
    EXPECT_EQ(rowText(screen(), 22), "? " + std::string(37, 'a') + "b");
    EXPECT_EQ(rowText(screen(), 23), "c");
    EXPECT_EQ(screen().cursorRow, 24);
    EXPECT_EQ(screen().cursorCol, 1);
}

// Tab gives a character like any other key: it is taken into the entry and shown as a blank.
TEST_F(LineEntry, TabIsACharacterOfTheEntry) {
    terminal.type("1\t2");
    terminal.key("\r");
    terminal.type("B\t");
    terminal.key("\r");
    EXPECT_EQ(console.inputNumber(), 12.0f);
    EXPECT_EQ(console.inputText(), "B\t");
    EXPECT_EQ(rowText(screen(), 1), "? 1 2");
    EXPECT_EQ(rowText(screen(), 2), "? B");
    EXPECT_EQ(terminal.bells(), 0);
}

TEST_F(LineEntry, ShorteningTheEntryBlanksWhatItCovered) {
    console.locate(10, 1);
    console.printText("? old entry text");
    console.locate(10, 1);
    terminal.type("abcdef");
    terminal.key("\x1b");
    terminal.type("x");
    terminal.key("\r");
    EXPECT_EQ(console.inputText(), "x");
    // What the entry never covered is left as it was.
    EXPECT_EQ(rowText(screen(), 10), "? x     try text");
}

// A refused entry, then one taken: the rows the refusal leaves, from the refused entry on, and where
// the cursor stands after the second. An overflow adds a row of its own; on row 23 the screen scrolls.
TEST(LineEntryRefused, LeavesTheRowsOfRedoFromStart) {
    struct Case {
        int row;
        const char* refused;
        const char* taken;
        float value;
        int first;  // the refused entry's row once the second is taken
        std::vector<std::string> rows;
        int cursorRow;
    };
    const Case cases[] = {
        {23, "12AB", "5", 5.0f, 20, {"? 12AB", "", "Redo from start", "? 5"}, 24},
        {10, "1E40", "2", 2.0f, 10, {"? 1E40", "", "Overflow", "Redo from start", "? 2"}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        ScriptedTerminal terminal;
        TextConsole console{terminal, 40};
        console.locate(c.row, 1);
        terminal.typeLine(c.refused);
        terminal.typeLine(c.taken);
        EXPECT_EQ(console.inputNumber(), c.value);
        std::vector<std::string> rows;
        for (int r = c.first; r < c.first + static_cast<int>(c.rows.size()); ++r)
            rows.push_back(rowText(console.screen(), r));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(console.screen().cursorRow, c.cursorRow);
    }
}

TEST_F(LineEntry, RejectedEntryScreenBeforeTheNextEntry) {
    console.locate(23, 1);
    terminal.typeLine("AB");
    terminal.snapshot();
    terminal.typeLine("1");
    console.inputNumber();
    ASSERT_EQ(terminal.snapshots().size(), 1u);
    const Screen& s = terminal.snapshots()[0];
    EXPECT_EQ(rowText(s, 21), "? AB");
    EXPECT_EQ(rowText(s, 22), "");
    EXPECT_EQ(rowText(s, 23), "Redo from start");
    EXPECT_EQ(rowText(s, 24), "?");
    EXPECT_EQ(s.cursorCol, 3);
}

// Enter with the cursor on the first row of a wrapped entry ends the line from that row, so the
// rejection's rows follow over the entry's tail: what is left of the tail is blanked once the new
// entry is drawn, and the rows read as a rejection does.
TEST(EntryTail, IsBlankedWhenTheNextEntryIsDrawn) {
    // Widths of 40 and 80 near the bottom cover the case where the rejection scrolls, and row 10
    // the one where it does not.
    struct Case {
        const char* what;
        int width;
        int row;
        std::vector<std::string> rows;  // from `row` - 2 on, while the new entry waits
    };
    const Case cases[] = {
        {"40 columns, row 23", 40, 23, {"? 1", "", "Redo from start", "?"}},
        {"80 columns, row 23", 80, 23, {"? 1", "", "Redo from start", "?"}},
        {"40 columns, row 10", 40, 10, {"mark", "", "? 1", "", "Redo from start", "?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTerminal terminal;
        TextConsole console{terminal, c.width};
        console.locate(c.row - 2, 1);
        console.printText("mark");
        console.locate(c.row, 1);
        // At 40 columns these are 1 + 38 + 2 = 41 characters; with the prompt that makes 43 cells,
        // so "zz" lands in columns 2 and 3 of the second row.
        terminal.type("1" + std::string(static_cast<std::size_t>(c.width) - 2, ' ') + "zz");  // two rows
        // Enter ends the line from the cursor's row, so without Home the cursor would leave from
        // the second row and the rejection would not run over the tail.
        terminal.key(extended(keys::Home));
        terminal.key("\r");  // "1 zz" is no number
        terminal.snapshot();
        terminal.typeLine("5");
        EXPECT_EQ(console.inputNumber(), 5.0f);
        ASSERT_EQ(terminal.snapshots().size(), 1u);
        const Screen& s = terminal.snapshots()[0];
        // From row 23 two scrolls have carried the entry to row 21, so the compared rows begin
        // with the entry. From row 10 nothing has scrolled, and they begin with "mark" on row 8.
        const int first = c.row == 23 ? 21 : c.row - 2;
        std::vector<std::string> rows;
        for (int r = first; r < first + static_cast<int>(c.rows.size()); ++r) rows.push_back(rowText(s, r));
        EXPECT_EQ(rows, c.rows);
        // Each row below the new prompt must be empty as well, or a piece of the old tail has
        // survived further down.
        for (int r = first + static_cast<int>(c.rows.size()); r <= Screen::kRows; ++r)
            EXPECT_EQ(rowText(s, r), "") << "row " << r;
    }
}

TEST_F(LineEntry, TextEntryWithACommaIsRedone) {
    terminal.typeLine("B,C");
    terminal.typeLine("\"B,C\"");
    EXPECT_EQ(console.inputText(), "B,C");
    EXPECT_EQ(rowText(screen(), 3), "Redo from start");
}

TEST_F(LineEntry, CtrlCStopsTheRunWithBreak) {
    console.locate(23, 1);
    terminal.type("12");
    terminal.key(std::string(1, keys::kCtrlC));
    terminal.type("zz");  // typed ahead: discarded
    terminal.snapshot();
    terminal.key("q");  // the key that ends the stop
    int status = -1;
    try {
        console.inputNumber();
    } catch (const RunStopped& stopped) {
        status = stopped.exitStatus;
    }
    EXPECT_EQ(status, 130) << "the status of a program ended by Ctrl+C";
    EXPECT_TRUE(terminal.scriptDone());
    const Screen& s = screen();
    // The last line end scrolled the two rows up by one.
    EXPECT_EQ(rowText(s, 22), "? 12*Break*");
    EXPECT_EQ(rowText(s, 23), "Hit any key to return to system");
    EXPECT_EQ(rowText(s, 24), "");
    EXPECT_EQ(s.cursorRow, 24);
}

}  // namespace
