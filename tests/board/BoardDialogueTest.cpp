// The board through the entries of its dialogues: an entry that scrolls, is rejected or refused
// leaves the board on its own rows, bracketing exactly the called numbers.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "board/BoardTesting.h"
#include "console/Keys.h"
#include "support/BoardCheck.h"

namespace {

using boardtest::bracketPlace;
using boardtest::kFreshBoard;

// What the panel's fields show: rows 8 and 9 of the box, the letter and the number of the pick.
struct Panel {
    std::string top = " PICKING ";
    std::string bottom = "NUMBER  1";
    std::string letter = "X";
    std::string number = "XX";
};

// Rows one to a line, so that a failure shows the difference row by row.
std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}
std::string shown(const Screen& s) {
    return joined(screenRows(s));
}

// Rows 1 to 20: the board with brackets around `called` and the panel as given.
std::vector<std::string> boardRows(const std::set<int>& called, const Panel& panel) {
    std::vector<std::string> bytes;
    for (int r = 1; r <= 20; ++r) {
        std::string row = cp437::fromUtf8(kFreshBoard[static_cast<std::size_t>(r - 1)]);
        row.resize(40, ' ');
        bytes.push_back(row);
    }
    for (int n : called) {
        const auto place = bracketPlace(n);
        bytes[static_cast<std::size_t>(place.row - 1)][static_cast<std::size_t>(place.open - 1)] = '[';
        bytes[static_cast<std::size_t>(place.row - 1)][static_cast<std::size_t>(place.close - 1)] = ']';
    }
    bytes[7].replace(28, 9, panel.top);
    bytes[8].replace(28, 9, panel.bottom);
    bytes[10].replace(30, 1, panel.letter);
    bytes[10].replace(34, 2, panel.number);
    std::vector<std::string> rows;
    for (std::string& row : bytes) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows.push_back(cp437::toUtf8(row));
    }
    return rows;
}

// The whole screen, a row to a line: the board's rows, then rows 21 to 24 as given.
std::string screenWith(const std::set<int>& called, const Panel& panel,
                       const std::vector<std::string>& rows21to24) {
    std::vector<std::string> rows = boardRows(called, panel);
    rows.insert(rows.end(), rows21to24.begin(), rows21to24.end());
    return joined(expectRows(rows));
}

const std::vector<std::string> kMenuRows = {"  1 = Pick Number   2 = Verify Winner",
                                            "  E = End Game      P = Print Cards", "", ""};
const Panel kVerifying{"VERIFYING", "  NUMBER ", "X", "XX"};

class BoardDialogue : public boardtest::BoardFixture {
   protected:
    // Each key followed by a look at the screen, so that every wait of the dialogue is seen.
    void watch(const std::vector<std::string>& keys) {
        for (const std::string& k : keys) {
            h.terminal.key(k);
            h.terminal.snapshot();
            ++watched_;
        }
    }
    void watchLine(std::string_view text) {
        for (char c : text) watch({std::string(1, c)});
        watch({"\r"});
    }
    // Every screen seen so far brackets exactly the called numbers on a board in its place.
    void expectBoardInPlaceAtEveryWait() const {
        const auto& shots = h.terminal.snapshots();
        for (std::size_t i = 0; i < shots.size(); ++i)
            EXPECT_EQ(boardcheck::boardFault(shots[i], h.program.game), "") << "wait " << i;
    }
    std::size_t watched_ = 0;
};

// "B12" at the number prompt is redone from start: the rows of the rejection stand below the
// board, which stays where it is; the verdict, the panel and the next call land where they belong.
TEST_F(BoardDialogue, RejectedNumberEntry) {
    call(40);
    h.terminal.key("2");
    h.terminal.typeLine("B");
    h.terminal.typeLine("B12");
    h.terminal.snapshot();
    h.terminal.typeLine("5");
    h.terminal.snapshot();
    h.terminal.key("n");
    h.terminal.key("y");
    EXPECT_FALSE(resume());
    call(72);

    const auto& shots = h.terminal.snapshots();
    ASSERT_EQ(shots.size(), 2u);
    Panel panel = kVerifying;
    panel.letter = "B";
    EXPECT_EQ(shown(shots[0]), screenWith({40}, panel, {"? B12", "", "Redo from start", "?"}));
    EXPECT_EQ(std::tuple(shots[0].cursorRow, shots[0].cursorCol), std::tuple(24, 3));
    EXPECT_EQ(shown(shots[1]), screenWith({40}, {"  NUMBER ", "INCORRECT", "B", " 5"},
                                          {"", " ARE THERE ANY MORE WINNERS  (Y/N)?", "? 5", ""}));
    EXPECT_EQ(shown(screen()), screenWith({40, 72}, {" PICKING ", "NUMBER  3", "O", "72"}, kMenuRows));
}

// "abc" as the card count is redone from start; the count then accepted prints and the menu comes
// back over a board in its place.
TEST_F(BoardDialogue, RejectedCardCount) {
    call(40);
    h.terminal.key("P");
    h.terminal.typeLine("abc");
    h.terminal.snapshot();
    h.terminal.typeLine("2");
    h.terminal.snapshot();
    EXPECT_FALSE(resume());
    call(72);

    const auto& shots = h.terminal.snapshots();
    ASSERT_EQ(shots.size(), 2u);
    const Panel after40{" PICKING ", "NUMBER  2", "N", "40"};
    EXPECT_EQ(shown(shots[0]), screenWith({40}, after40, {"? abc", "", "Redo from start", "?"}));
    EXPECT_EQ(shown(shots[1]), screenWith({40}, after40, kMenuRows));
    EXPECT_EQ(shown(screen()), screenWith({40, 72}, {" PICKING ", "NUMBER  3", "O", "72"}, kMenuRows));
    EXPECT_EQ(h.printerDevice.bytes().substr(h.printerDevice.bytes().size() - 3), "\x0c\r\n");
}

// Entries whose echo fills row 23 to its last column: Enter ends the line once, and nothing scrolls.
struct FullRowCase {
    const char* name;
    std::vector<std::string> keys;  // from the menu wait on; each line ends with Enter
    Panel panel;                    // while the screen below is seen
    std::vector<std::string> rows21to24;
    int bells;
};
void PrintTo(const FullRowCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kBlanks37(37, ' ');

const FullRowCase kFullRowCases[] = {
    {"LetterRefused",
     {"2", std::string(38, 'A')},
     kVerifying,
     {"  TYPE THE LETTER OF THE NUMBER", "  AND PRESS ENTER:", "?", ""},
     1},
    {"NumberAccepted",
     {"2", "B", kBlanks37 + "5"},
     {"  NUMBER ", "INCORRECT", "B", " 5"},
     {"", " ARE THERE ANY MORE WINNERS  (Y/N)?", "? " + kBlanks37 + "5", ""},
     1},
    {"CardCountAccepted", {"P", kBlanks37 + "2"}, {}, kMenuRows, 0},
};

class FullRowEntry : public BoardDialogue, public testing::WithParamInterface<FullRowCase> {};

TEST_P(FullRowEntry, ScrollsNothing) {
    const FullRowCase& c = GetParam();
    h.terminal.key(c.keys[0]);
    for (std::size_t i = 1; i < c.keys.size(); ++i) h.terminal.typeLine(c.keys[i]);
    h.terminal.snapshot();
    EXPECT_FALSE(resume());
    ASSERT_EQ(h.terminal.snapshots().size(), 1u);
    EXPECT_EQ(shown(h.terminal.snapshots()[0]), screenWith({}, c.panel, c.rows21to24));
    EXPECT_EQ(h.terminal.bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Dialogues, FullRowEntry, testing::ValuesIn(kFullRowCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A refused count or number is asked for again on a clean row 23, so the row shows the entry that
// is taken, not the refused one under it.
TEST_F(BoardDialogue, RefusedEntriesAreAskedForAgainOnACleanRow) {
    h.terminal.key("P");
    h.terminal.typeLine("33");
    h.terminal.snapshot();
    h.terminal.type("2");
    h.terminal.snapshot();
    h.terminal.key("\r");
    h.terminal.key("2");
    h.terminal.typeLine("B");
    h.terminal.typeLine(std::string(36, ' ') + "77");  // reaches column 40
    h.terminal.snapshot();
    h.terminal.type("5");
    h.terminal.snapshot();
    EXPECT_FALSE(resume());
    const auto& shots = h.terminal.snapshots();
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_EQ(rowText(shots[0], 23), "?");
    EXPECT_EQ(rowText(shots[1], 23), "? 2");
    EXPECT_EQ(rowText(shots[2], 23), "?");
    EXPECT_EQ(rowText(shots[3], 23), "? 5");
    EXPECT_EQ(rowText(shots[2], 21), " ENTER THE NUMBER TO BE VERIFIED");
    EXPECT_EQ(rowText(shots[2], 22), "  AND PRESS ENTER:");
    EXPECT_EQ(h.program.cards.cardsLeft, 0u);
    EXPECT_EQ(h.terminal.bells(), 2);
    expectBoardInPlaceAtEveryWait();
}

// Every key of a long dialogue, with rejected, refused, overflowing and wrapping entries in both
// board dialogues: at every wait the board stands in place and brackets exactly the calls.
TEST_F(BoardDialogue, BoardStaysInPlaceAtEveryKey) {
    call(72);
    call(5);
    watch({"2"});
    watchLine("B,C");  // not one text: redone from start
    watchLine("b");
    watchLine("B12");                       // not a number
    watchLine("1E39");                      // overflow
    watchLine("77");                        // refused
    watchLine(std::string(50, ' ') + "5");  // wraps onto row 24
    watch({"y"});
    watchLine("O\t");  // refused: the Tab is part of the letter
    watchLine("O");
    watchLine("7\t2");
    watch({"n", "y"});
    watch({"P"});
    watchLine("abc");
    watchLine("33");
    watchLine(std::string(60, 'x'));  // wraps, and is redone from start
    watchLine("4");
    EXPECT_FALSE(resume());
    EXPECT_TRUE(h.terminal.scriptDone());
    EXPECT_EQ(h.terminal.snapshots().size(), watched_);
    expectBoardInPlaceAtEveryWait();
    EXPECT_EQ(boardcheck::boardFault(screen(), h.program.game), "");
    EXPECT_EQ(at(11, 31, 1), "-");
    EXPECT_EQ(at(9, 29, 9), "NUMBER  3");
    EXPECT_EQ(h.program.cards.cardsLeft, 0u);
}

// An entry long enough to climb into the board's rows keeps the rows it covers while it is typed;
// the board above it stands, and once the entry is done the whole board stands again.
TEST_F(BoardDialogue, LongEntryKeepsTheRowsItCovers) {
    call(40);
    h.terminal.key("2");
    h.terminal.typeLine("B");
    h.terminal.typeLine("B12");
    h.terminal.type(std::string(200, 'x'));
    h.terminal.snapshot();
    h.terminal.key("\r");
    h.terminal.snapshot();
    EXPECT_FALSE(resume());
    const auto& shots = h.terminal.snapshots();
    ASSERT_EQ(shots.size(), 2u);

    Panel panel = kVerifying;
    panel.letter = "B";
    const std::string x40(40, 'x');
    std::vector<std::string> rows = boardRows({40}, panel);
    rows.resize(18);
    for (const std::string& entryRow : {"? " + std::string(38, 'x'), x40, x40, x40, x40, std::string(2, 'x')})
        rows.push_back(entryRow);
    EXPECT_EQ(shown(shots[0]), joined(expectRows(rows)));
    EXPECT_EQ(std::tuple(shots[0].cursorRow, shots[0].cursorCol), std::tuple(24, 3));

    // Redone from start: the board stands whole above the rows of the rejection.
    EXPECT_EQ(boardcheck::boardFault(shots[1], h.program.game), "");
    EXPECT_EQ(rowText(shots[1], 23), "Redo from start");
    EXPECT_EQ(rowText(shots[1], 24), "?");
}

// An entry that climbs into the board's rows and is then emptied ends high up on them; the
// rejection and the next entry follow under it. Once the dialogue has its entry the whole board
// stands again, at the card count and at the number of a verification alike.
TEST_F(BoardDialogue, EmptiedLongEntryLeavesNothingOnTheBoard) {
    call(75);  // bracketed on row 18, which the entry climbs over
    h.terminal.key("P");
    h.terminal.type(std::string(255, '9'));
    h.terminal.key("\x1b");
    h.terminal.typeLine("g");  // redone from start
    h.terminal.typeLine("2");
    EXPECT_FALSE(resume());
    EXPECT_EQ(boardcheck::boardFault(screen(), h.program.game), "") << "after the card count";

    h.terminal.key("2");
    h.terminal.typeLine("O");
    h.terminal.type(std::string(255, '9'));
    h.terminal.key("\x1b");
    h.terminal.typeLine("g");
    h.terminal.typeLine("75");
    h.terminal.key("n");
    h.terminal.key("y");
    EXPECT_FALSE(resume());
    EXPECT_EQ(at(9, 29, 9), "NUMBER  2");
    EXPECT_EQ(boardcheck::boardFault(screen(), h.program.game), "") << "after the verification";
}

// On a screen left at 80 columns the board fills the left half; an entry that scrolls leaves the
// right half of the board's rows blank.
TEST(BoardDialogueEightyColumns, WideRejectedEntryLeavesNothingBesideTheBoard) {
    ProgramHarness h;
    h.toBoard('N', 'N', 'Y');
    h.terminal.key("P");
    h.terminal.typeLine(std::string(70, 'x'));
    h.terminal.snapshot();
    h.terminal.typeLine("2");
    h.terminal.snapshot();
    EXPECT_FALSE(h.run());
    ASSERT_EQ(h.terminal.snapshots().size(), 2u);
    for (const Screen& shot : h.terminal.snapshots()) {
        EXPECT_EQ(shot.width, 80);
        EXPECT_EQ(boardcheck::boardFault(shot, h.program.game), "");
    }
    EXPECT_EQ(rowText(h.terminal.snapshots()[0], 21), "? " + std::string(70, 'x'));
}

// --- No tail of an earlier entry ----------------------------------------------------------------

// One look at the screen in a script: the keys typed since the last look, then the rows from
// `firstRow` to 25 as they must read, the rows above them the board in place, and the cursor.
struct Look {
    std::vector<std::string> keys;
    int firstRow;
    std::vector<std::string> rows;
    int cursorRow;
    int cursorCol;
};
struct TailCase {
    const char* name;
    char graphics;  // 'Y': the board in 40 columns; 'N': on the screen of 80
    TimeOfDay clock;
    int calls;  // numbers called before the script
    std::vector<Look> looks;
    int pairsPrinted;
};
void PrintTo(const TailCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kHome = keys::extended(keys::Home);
const std::string kMenuTop = "  1 = Pick Number   2 = Verify Winner";
const std::string kMenuBottom = "  E = End Game      P = Print Cards";
const std::string kRule(40, '-');
const std::string kCountPrompt = "TYPE the EVEN number of cards wanted.";
const std::string kCountExample = "  EX. 2, 4, 6, 8... and press ENTER.";
const std::string kNumberPrompt = " ENTER THE NUMBER TO BE VERIFIED";
const std::string kPressEnter = "  AND PRESS ENTER:";
const std::string kMoreWinners = " ARE THERE ANY MORE WINNERS  (Y/N)?";
const std::string kLetterPrompt = "  TYPE THE LETTER OF THE NUMBER";
std::string xs(std::size_t n) {
    return std::string(n, 'x');
}
std::vector<std::string> each(std::string_view text) {
    std::vector<std::string> keys;
    for (char c : text) keys.emplace_back(1, c);
    return keys;
}
std::vector<std::string> withHome(std::string_view text) {
    std::vector<std::string> keys = each(text);
    keys.push_back(kHome);
    return keys;
}
// The menu wait: the legend on rows 21 and 22 and nothing else below the rule.
const Look kBackAtTheMenu{{"\r"}, 21, {kMenuTop, kMenuBottom, "", "", ""}, 16, 35};

// A count of 20 typed over two rows and taken with the cursor on its first row, on the board in 40
// columns (graphics 'Y') or on the screen of 80 ('N'): the entry stands as typed while the cards
// print; the menu then has nothing of it.
TailCase acceptedWrappedCount(const char* name, char graphics) {
    const std::string rest(graphics == 'Y' ? 38 : 78, ' ');
    return {name,
            graphics,
            {4, 44, 4, 0},
            3,
            {{each("P2" + rest + "0"), 21, {kCountPrompt, kCountExample, "? 2", " 0", ""}, 24, 3},
             {{kHome}, 21, {kCountPrompt, kCountExample, "? 2", " 0", ""}, 23, 3},
             kBackAtTheMenu},
            10};
}

// The 255 characters of a count fill rows 18 to 24 of the board in 40 columns: the prompt climbs
// there. Home and Enter end the line from its first row, so the rejection's rows follow right
// under it, over the rows the entry covered.
const TailCase kTailCases[] = {
    {"RedoneLongCountIn40Columns",
     'Y',
     {4, 44, 4, 0},
     3,
     {{each("P" + xs(255)), 18, {"? " + xs(38), xs(40), xs(40), xs(40), xs(40), xs(40), xs(17), ""}, 24, 18},
      {{kHome}, 18, {"? " + xs(38), xs(40), xs(40), xs(40), xs(40), xs(40), xs(17), ""}, 18, 3},
      // The rejected entry's first row, an empty row, "Redo from start" and the new prompt; the board
      // comes back over them once the count is taken.
      {{"\r"}, 18, {"? " + xs(38), "", "Redo from start", "?", "", "", "", ""}, 21, 3},
      {{"4"}, 18, {"? " + xs(38), "", "Redo from start", "? 4", "", "", "", ""}, 21, 4},
      kBackAtTheMenu},
     2},
    {"RedoneLongCountIn80Columns",
     'N',
     {0, 0, 1, 0},
     6,
     {{each("P" + xs(255)), 21, {"? " + xs(78), xs(80), xs(80), xs(17), ""}, 24, 18},
      {{kHome}, 21, {"? " + xs(78), xs(80), xs(80), xs(17), ""}, 21, 3},
      {{"\r"}, 21, {"? " + xs(78), "", "Redo from start", "?", ""}, 24, 3},
      {{"4"}, 21, {"? " + xs(78), "", "Redo from start", "? 4", ""}, 24, 4},
      kBackAtTheMenu},
     2},
    // 210, typed over two rows and refused; Home put the cursor on the first row before Enter.
    {"RefusedWrappedNumberIn40Columns",
     'Y',
     {4, 44, 4, 0},
     3,
     {{{"2", "b", "\r", "2"}, 21, {kNumberPrompt, kPressEnter, "? 2", "", ""}, 23, 4},
      {each(std::string(38, ' ') + "1E1"), 21, {kNumberPrompt, kPressEnter, "? 2", " 1E1", ""}, 24, 5},
      {{kHome}, 21, {kNumberPrompt, kPressEnter, "? 2", " 1E1", ""}, 23, 3},
      {{"\r"}, 21, {kNumberPrompt, kPressEnter, "?", "", ""}, 23, 3},
      {{"2"}, 21, {kNumberPrompt, kPressEnter, "? 2", "", ""}, 23, 4},
      {{"5"}, 21, {kNumberPrompt, kPressEnter, "? 25", "", ""}, 23, 5},
      {{"\r"}, 21, {"", kMoreWinners, "? 25", "", ""}, 23, 1},
      {{"Y"}, 21, {kLetterPrompt, kPressEnter, "?", "", ""}, 23, 3}},
     0},
    {"RefusedWrappedNumberIn80Columns",
     'N',
     {4, 44, 4, 0},
     3,
     {{{"2", "b", "\r", "2"}, 21, {kNumberPrompt, kPressEnter, "? 2", "", ""}, 23, 4},
      {each(std::string(78, ' ') + "1E1"), 21, {kNumberPrompt, kPressEnter, "? 2", " 1E1", ""}, 24, 5},
      {{kHome}, 21, {kNumberPrompt, kPressEnter, "? 2", " 1E1", ""}, 23, 3},
      {{"\r"}, 21, {kNumberPrompt, kPressEnter, "?", "", ""}, 23, 3},
      {{"2", "5"}, 21, {kNumberPrompt, kPressEnter, "? 25", "", ""}, 23, 5},
      {{"\r"}, 21, {"", kMoreWinners, "? 25", "", ""}, 23, 1},
      {{"Y"}, 21, {kLetterPrompt, kPressEnter, "?", "", ""}, 23, 3}},
     0},
    acceptedWrappedCount("AcceptedWrappedCountIn40Columns", 'Y'),
    acceptedWrappedCount("AcceptedWrappedCountIn80Columns", 'N'),
    // A verification whose last number was taken that way goes back to the menu, and to the
    // question of another game, with nothing of it below the board.
    {"AcceptedWrappedNumberBackToTheMenu",
     'Y',
     {4, 44, 4, 0},
     3,
     {{{"2", "b", "\r"}, 21, {kNumberPrompt, kPressEnter, "?", "", ""}, 23, 3},
      {withHome("2" + std::string(38, ' ') + "5"), 21, {kNumberPrompt, kPressEnter, "? 2", " 5", ""}, 23, 3},
      {{"\r"}, 21, {"", kMoreWinners, "? 2", " 5", ""}, 23, 1},
      {{"N"}, 21, {"", " CONTINUE THE GAME (Y/N)?", "", "", ""}, 23, 1},
      {{"Y"}, 21, {kMenuTop, kMenuBottom, "", "", ""}, 16, 35}},
     0},
    {"AcceptedWrappedNumberToAnotherGame",
     'N',
     {4, 44, 4, 0},
     3,
     {{{"2", "b", "\r"}, 21, {kNumberPrompt, kPressEnter, "?", "", ""}, 23, 3},
      {withHome("2" + std::string(78, ' ') + "5"), 21, {kNumberPrompt, kPressEnter, "? 2", " 5", ""}, 23, 3},
      {{"\r"}, 21, {"", kMoreWinners, "? 2", " 5", ""}, 23, 1},
      {{"N"}, 21, {"", " CONTINUE THE GAME (Y/N)?", "", "", ""}, 23, 1},
      {{"N"}, 21, {"", " PLAY ANOTHER GAME (Y/N)?", "", "", ""}, 23, 1}},
     0},
};

class NoTailOfAnEarlierEntry : public testing::TestWithParam<TailCase> {};

// At every look the whole screen is as it must be: the board in place above the rows the look
// names, each of those rows exactly as given across the whole width, the cursor where it belongs.
TEST_P(NoTailOfAnEarlierEntry, WholeScreenAtEveryLook) {
    const TailCase& c = GetParam();
    ProgramHarness h;
    h.clock.time = c.clock;
    h.toBoard(c.graphics, 'N', 'Y');
    for (int i = 0; i < c.calls; ++i) h.terminal.key("1");
    for (const Look& look : c.looks) {
        for (const std::string& k : look.keys) h.terminal.key(k);
        h.terminal.snapshot();
    }
    EXPECT_FALSE(h.run());
    EXPECT_TRUE(h.terminal.scriptDone());
    const auto& shots = h.terminal.snapshots();
    ASSERT_EQ(shots.size(), c.looks.size());
    for (std::size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "look " << i);
        const Look& look = c.looks[i];
        const Screen& shot = shots[i];
        EXPECT_EQ(shot.width, c.graphics == 'Y' ? 40 : 80);
        EXPECT_EQ(boardcheck::boardFault(shot, h.program.game, std::min(look.firstRow - 1, 20)), "");
        std::vector<std::string> rows;
        for (int r = look.firstRow; r <= Screen::kRows; ++r) rows.push_back(rowText(shot, r));
        EXPECT_EQ(joined(rows), joined(look.rows)) << shown(shot);
        EXPECT_EQ(std::tuple(shot.cursorRow, shot.cursorCol), std::tuple(look.cursorRow, look.cursorCol));
    }
    // The count shown is the count printed.
    const std::string heading(cp437::fromUtf8("    ║ B  I  N  G  O║  ║ B  I  N  G  O║"));
    const std::string& printed = h.printerDevice.bytes();
    int pairs = 0;
    for (auto at = printed.find(heading); at != std::string::npos; at = printed.find(heading, at + 1))
        ++pairs;
    EXPECT_EQ(pairs, c.pairsPrinted);
}

INSTANTIATE_TEST_SUITE_P(Scripts, NoTailOfAnEarlierEntry, testing::ValuesIn(kTailCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
