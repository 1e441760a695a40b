// Asking for the number of cards at the board: only a positive even whole number starts printing.
#include <gtest/gtest.h>

#include "cards/CardCountEntry.h"
#include "cards/CardSheets.h"
#include "support/ProgramHarness.h"
#include "support/ScreenText.h"

namespace {

// Expected text of screen rows 21 and 22 while the count is asked. Neither is padded, because
// rowText leaves out trailing blanks.
const std::string kPrompt = "TYPE the EVEN number of cards wanted.";
const std::string kExample = "  EX. 2, 4, 6, 8... and press ENTER.";

// One typed line and its outcome. For a refused entry cards is not read: the test then types 2 and
// expects that count instead.
struct CountCase {
    const char* typed;
    bool accepted;
    unsigned cards;  // the count held when accepted
};
// GoogleTest finds this by argument-dependent lookup and shows the typed text in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << '"' << c.typed << '"';
}

// Fixture for the typed cases only. The plain TESTs below share the suite name but do not use this
// class, and the cases here run under the prefix Counts.
class CardCountEntry : public testing::TestWithParam<CountCase> {};

// requestCards keeps asking until a count is accepted, so a refused entry needs a second line to
// let it return. Typing 3 gives one bell, a second prompt that takes the 2, two snapshots and
// cardsLeft 2; typing 4 gives no bell, one snapshot and cardsLeft 4.
TEST_P(CardCountEntry, AcceptsOnlyPositiveEvenWholeNumbers) {
    const CountCase& c = GetParam();
    ProgramHarness h;
    // A leftover value, so that the zero expected below shows that requestCards resets the page
    // position itself.
    h.program.cards.pairsOnPage = 3;
    // Scripted steps run in order, so this captures the screen at the first wait, before the line
    // is typed.
    h.terminal.snapshot();
    h.terminal.typeLine(c.typed);
    if (!c.accepted) {
        h.terminal.snapshot();
        h.terminal.typeLine("2");
    }
    EXPECT_EQ(requestCards(h.program), Entry::PrintCardSheets);
    // If a bad count were accepted, the 2 would stay unread and the script would not be done.
    EXPECT_TRUE(h.terminal.scriptDone());
    EXPECT_EQ(h.terminal.bells(), c.accepted ? 0 : 1);
    EXPECT_EQ(h.program.cards.cardsLeft, static_cast<CardCount>(c.accepted ? c.cards : 2));
    EXPECT_EQ(h.program.cards.pairsOnPage, 0);

    const auto& shots = h.terminal.snapshots();
    // A fatal check, because shots[1] is indexed further down.
    ASSERT_EQ(shots.size(), c.accepted ? 1u : 2u);
    for (const Screen& shot : shots) {
        EXPECT_EQ(rowText(shot, 21), kPrompt);
        EXPECT_EQ(rowText(shot, 22), kExample);
        // textAt keeps the blank after the question mark, which rowText would drop. The two
        // characters leave the cursor on column 3.
        EXPECT_EQ(textAt(shot, 23, 1, 2), "? ");
        EXPECT_EQ(shot.cursorRow, 23);
        EXPECT_EQ(shot.cursorCol, 3);
    }
    if (!c.accepted) {
        EXPECT_EQ(rowText(shots[1], 23), "?") << "the refused count is wiped";
        for (int row = 1; row <= 22; ++row)
            EXPECT_EQ(rowText(shots[1], row), rowText(shots[0], row)) << "row " << row;
    }
    EXPECT_EQ(h.printerDevice.opens(), 0) << "nothing is printed while the count is asked";
}

// 2.5 and 3.5 together catch rounding or truncation: cutting 2.5 gives 2 and rounding 3.5 gives 4,
// both even. 4.0 is accepted because the value counts, not the spelling. 0, -2 and -4 are even but
// not positive.
INSTANTIATE_TEST_SUITE_P(Counts, CardCountEntry,
                         testing::Values(CountCase{"2", true, 2}, CountCase{"4", true, 4},
                                         CountCase{"100", true, 100}, CountCase{"4.0", true, 4},
                                         CountCase{"0", false, 0}, CountCase{"", false, 0},
                                         CountCase{"1", false, 0}, CountCase{"3", false, 0},
                                         CountCase{"7", false, 0}, CountCase{"2.5", false, 0},
                                         CountCase{"3.5", false, 0}, CountCase{"-2", false, 0},
                                         CountCase{"-4", false, 0}),
                         [](const testing::TestParamInfo<CountCase>& test) {
                             // Parameter names must be unique and may not hold a minus sign or a
                             // point, so these become m and p: -2 gives Refuses_m2 and 4.0 gives
                             // Accepts_4p0, distinct from Accepts_4.
                             std::string name = test.param.accepted ? "Accepts_" : "Refuses_";
                             std::string typed = test.param.typed;
                             if (typed.empty()) typed = "empty";
                             for (char c : typed) name += c == '-' ? 'm' : c == '.' ? 'p' : c;
                             return name;
                         });

TEST(CardCountEntry, RefusalsEachRingOnceAndLeaveThePromptAsItWas) {
    ProgramHarness h;
    // An odd number, zero, a negative and a fraction in one request: four bells, and then 6 ends
    // it.
    for (const char* refused : {"3", "0", "-4", "2.5"}) h.terminal.typeLine(refused);
    h.terminal.typeLine("6");
    EXPECT_EQ(requestCards(h.program), Entry::PrintCardSheets);
    EXPECT_EQ(h.terminal.bells(), 4);
    EXPECT_EQ(rowText(h.screen(), 21), kPrompt);
    EXPECT_EQ(rowText(h.screen(), 22), kExample);
    EXPECT_EQ(h.program.cards.cardsLeft, 6u);
}

TEST(CardCountEntry, CountAboveTwoToTheTwentyFifthCountsDownToExactlyZero) {
    // 2^25 + 4: a single holds it, but not the odd multiples of 2 below it.
    ProgramHarness h;
    h.terminal.typeLine("33554436");
    ASSERT_EQ(requestCards(h.program), Entry::PrintCardSheets);
    CardState& cards = h.program.cards;
    // From 2^25 to 2^26 singles lie 4 apart, so a count kept as a single could not step from
    // 33554436 to 33554434.
    ASSERT_EQ(cards.cardsLeft, CardCount{33554436});
    EXPECT_FALSE(countPrintedPair(cards));
    EXPECT_EQ(cards.cardsLeft, CardCount{33554434});
    // Starts at 1 for the call above. The call that returns true ends the loop without being
    // counted, hence the pairs + 1 below: 33554436 / 2 = 16777218 calls. The bound stops the loop
    // if the count misses zero.
    std::uint64_t pairs = 1;
    while (!countPrintedPair(cards) && pairs < 16777218) ++pairs;
    EXPECT_EQ(pairs + 1, 16777218u);
    EXPECT_EQ(cards.cardsLeft, 0u);
}

TEST(CardCountEntry, LargestCountsAreHeldExactly) {
    ProgramHarness h;
    h.terminal.typeLine("3E38");
    ASSERT_EQ(requestCards(h.program), Entry::PrintCardSheets);
    // Singles near 3e38 lie 2^104 apart, so the typed count is the nearest single, not 3 followed
    // by 38 zeros. The integer holding it needs 128 bits for the subtraction of 2 to show.
    const CardCount expected = static_cast<CardCount>(3e38f);
    EXPECT_EQ(h.program.cards.cardsLeft, expected);
    EXPECT_FALSE(countPrintedPair(h.program.cards));
    EXPECT_EQ(expected - h.program.cards.cardsLeft, 2u);
}

// From the board: P, a count, the cards print without a word on the screen, the menu comes back.
class PrintFromBoard : public testing::TestWithParam<const char*> {};

TEST_P(PrintFromBoard, PrintsTheCardsAndComesBackToTheMenu) {
    ProgramHarness h;
    // The third answer selects the layout: Y gives the boxed one here, N the plain one in the
    // tests below.
    h.toBoard('Y', 'N', 'Y');
    h.terminal.key(GetParam());
    h.terminal.typeLine("4");
    h.terminal.snapshot();  // the menu wait after printing
    std::vector<std::vector<std::string>> screensWhilePrinting;
    // Runs at each printer write and keeps rows 20 to 23 as they stand at that moment.
    h.printerDevice.onWrite = [&] {
        screensWhilePrinting.push_back({rowText(h.screen(), 20), rowText(h.screen(), 21),
                                        rowText(h.screen(), 22), rowText(h.screen(), 23)});
    };
    // The script stops at the menu without E and N, so the run does not reach its end and returns
    // false.
    EXPECT_FALSE(h.run());

    const std::string& bytes = h.printerDevice.bytes();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 31) << "two pairs of 15 lines and the form feed";
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "\x0c\r\n");
    // The typed count stays until the pairs are out; it is blanked before the last form feed.
    ASSERT_GT(screensWhilePrinting.size(), 1u);
    const std::string rule(40, '-');
    // Covers the writes before the last one, which is the form feed and is checked separately.
    for (std::size_t write = 0; write + 1 < screensWhilePrinting.size(); ++write)
        EXPECT_EQ(screensWhilePrinting[write], (std::vector<std::string>{rule, kPrompt, kExample, "? 4"}))
            << write;
    EXPECT_EQ(screensWhilePrinting.back(), (std::vector<std::string>{rule, kPrompt, kExample, ""}));

    ASSERT_EQ(h.terminal.snapshots().size(), 1u);
    const Screen& menu = h.terminal.snapshots()[0];
    EXPECT_EQ(rowText(menu, 20), "----------------------------------------");
    EXPECT_EQ(rowText(menu, 21), "  1 = Pick Number   2 = Verify Winner");
    EXPECT_EQ(rowText(menu, 22), "  E = End Game      P = Print Cards");
    EXPECT_EQ(rowText(menu, 23), "");
    EXPECT_EQ(rowText(menu, 24), "");
    EXPECT_EQ(menu.cursorRow, 16);
    EXPECT_EQ(menu.cursorCol, 35);
    EXPECT_EQ(h.terminal.bells(), 0);
    EXPECT_EQ(h.printerDevice.closes(), 0) << "the printer stays open until the run ends";
}

INSTANTIATE_TEST_SUITE_P(Keys, PrintFromBoard, testing::Values("P", "p"),
                         [](const testing::TestParamInfo<const char*>& test) {
                             return std::string(test.param);
                         });

// The last bytes are still the form feed of the print run, so closing adds nothing after it.
TEST(PrintFromBoard, EndOfRunClosesThePrinterWithoutSendingAnything) {
    ProgramHarness h;
    h.toBoard('Y', 'N', 'N');
    h.terminal.key("P");
    h.terminal.typeLine("2");
    h.terminal.key("E");
    h.terminal.key("N");
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.exitStatus, 0);
    EXPECT_EQ(h.printerDevice.opens(), 1);
    EXPECT_EQ(h.printerDevice.closes(), 1);
    EXPECT_EQ(h.printerDevice.bytes().substr(h.printerDevice.bytes().size() - 3), "\x0c\r\n");
}

// Each printing run has the printer to itself from its first byte to its last form feed, and then
// gives it up to another program waiting to print; the printer stays open until the program ends.
TEST(PrintFromBoard, EachPrintingRunTakesThePrinterAndGivesItUpAtItsEnd) {
    ProgramHarness h;
    h.toBoard('Y', 'N', 'N');
    // For each write, the number of releases that came before it: 0 during the first run, 1 during
    // the second.
    std::vector<int> releasesAtWrites;
    h.printerDevice.onWrite = [&] { releasesAtWrites.push_back(h.printerDevice.releases()); };
    h.terminal.key("P");
    h.terminal.typeLine("2");
    h.terminal.key("P");
    h.terminal.typeLine("4");
    h.terminal.key("E");
    h.terminal.key("N");
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.printerDevice.opens(), 1);
    EXPECT_EQ(h.printerDevice.takes(), 2);
    EXPECT_EQ(h.printerDevice.releases(), 2);
    EXPECT_EQ(h.printerDevice.closes(), 1);
    EXPECT_EQ(h.printerDevice.writesNotTaken(), 0);
    // The first run's 15 lines and form feed are written before its release, the second's 30 lines
    // and form feed after it.
    ASSERT_EQ(releasesAtWrites.size(), 16u + 31u);
    EXPECT_EQ(std::count(releasesAtWrites.begin(), releasesAtWrites.end(), 0), 16);
    EXPECT_EQ(std::count(releasesAtWrites.begin(), releasesAtWrites.end(), 1), 31);
}

// The printer is opened by the first print run, not at program start, so there is nothing to close
// here.
TEST(PrintFromBoard, RunThatNeverPrintsNeverOpensThePrinter) {
    ProgramHarness h;
    h.toBoard();
    h.terminal.key("E");
    h.terminal.key("N");
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.printerDevice.opens(), 0);
    EXPECT_EQ(h.printerDevice.closes(), 0);
}

}  // namespace
