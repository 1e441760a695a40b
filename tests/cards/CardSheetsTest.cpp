// The printer byte stream of whole printing runs, in the box layout and the plain layout.
#include <gtest/gtest.h>

#include "cards/CardReference.h"
#include "cards/CardSheets.h"
#include "cp437/Cp437.h"
#include "support/ProgramHarness.h"

namespace {

// One print run: number of cards, layout answer, random state at the start, and the form feeds
// worked out by hand.
struct RunCase {
    int count;
    const char* printerAnswer;
    std::uint32_t state;
    int formFeeds;
};
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.count << " cards, answer " << c.printerAnswer;
}

class CardRun : public testing::TestWithParam<RunCase> {};

TEST_P(CardRun, PrintsPairsWithPageBreaksByteForByte) {
    const RunCase& c = GetParam();
    ProgramHarness h;
    h.program.game.printerAnswer = c.printerAnswer;
    h.random.setState(c.state);
    h.program.cards.cardsLeft = static_cast<CardCount>(c.count);
    h.program.cards.pairsOnPage = 0;
    // A pair each time the entry runs, until it leads back to the menu.
    int runs = 1;
    while (printCardSheets(h.program) == Entry::PrintCardSheets) ++runs;
    EXPECT_EQ(runs, c.count / 2);

    const bool boxed = c.printerAnswer[0] == 'Y' || c.printerAnswer[0] == 'y';
    const std::string expected = expectedRun(c.count, boxed, c.state);
    EXPECT_EQ(h.printerDevice.bytes(), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\x0c'), c.formFeeds);
    // One write per printer operation: a box line is DC2 SO and the line, a pair has two empty lines.
    EXPECT_EQ(h.printerDevice.writes(), c.count / 2 * (boxed ? 13 * 2 + 2 : 13 + 2) + c.formFeeds);
    EXPECT_EQ(h.printerDevice.opens(), 1);
    EXPECT_EQ(h.program.cards.cardsLeft, 0u);
    ReferenceRandom after{c.state};
    for (int pair = 0; pair < c.count / 2; ++pair) referencePair(after);
    EXPECT_EQ(h.random.state(), after.x) << "random values used by the run";
    // The cursor is left on row 20 for the menu.
    EXPECT_EQ(h.screen().cursorRow, 20);
    EXPECT_EQ(h.screen().cursorCol, 1);
}

// One pair, exactly one full page, one pair over, and two pages plus a pair. With 8 cards the
// fourth pair is also the last and gets a single form feed; 18 cards are nine pairs, with form
// feeds after 4, 8 and 9.
INSTANTIATE_TEST_SUITE_P(CountsAndLayouts, CardRun,
                         testing::Values(RunCase{2, "Y", 0x5A0000, 1}, RunCase{8, "y", 0x000001, 1},
                                         RunCase{10, "Y", 0xABCDEF, 2}, RunCase{18, "Y", 0x314159, 3},
                                         RunCase{2, "N", 0x5A0000, 1}, RunCase{8, "n", 0x000001, 1},
                                         RunCase{10, "N", 0xABCDEF, 2}, RunCase{18, "n", 0x314159, 3}),
                         [](const testing::TestParamInfo<RunCase>& test) {
                             return std::to_string(test.param.count) + "CardsAnswer" +
                                    test.param.printerAnswer;
                         });

TEST(CardSheets, PlainLayoutSendsNoControlByteButLineEndsAndFormFeeds) {
    ProgramHarness h;
    h.program.game.printerAnswer = "N";
    h.random.setState(0x777777);
    h.program.cards.cardsLeft = 18;
    while (printCardSheets(h.program) == Entry::PrintCardSheets) {
    }
    for (unsigned char byte : h.printerDevice.bytes()) {
        const bool allowed = byte >= 0x20 || byte == '\r' || byte == '\n' || byte == '\x0c';
        EXPECT_TRUE(allowed) << int{byte};
    }
}

// The line of the first card row, with row 1 of B1 to O2 being 3 21 35 52 66 7 18 40 47 72.
std::string firstRowLine(void (*print)(Program&)) {
    ProgramHarness h;
    // The one-digit 3 and 7 show that numbers are padded to two places.
    const std::array<int, 10> rowOne{3, 21, 35, 52, 66, 7, 18, 40, 47, 72};
    for (std::size_t column = 0; column < 10; ++column)
        h.program.cards.cardPair[column] = {rowOne[column], 0, 0, 0, 0};
    print(h.program);
    const std::string& bytes = h.printerDevice.bytes();
    std::size_t start = 0;
    // Steps past the top border, the heading and the rule below it; the 2 skips each CR LF.
    for (int line = 1; line < 4; ++line) start = bytes.find(kCrLf, start) + 2;
    return bytes.substr(start, bytes.find(kCrLf, start) + 2 - start);
}

TEST(CardSheets, FirstCardRowLineInBothLayouts) {
    const std::string boxed = firstRowLine(printPairBoxed);
    // The literal is split after each \xb3 because a hex escape takes in all hex digits that
    // follow, so the 2 of 21 would become part of it.
    EXPECT_EQ(boxed,
              "\x12\x0e    \xba 3\xb3"
              "21\xb3"
              "35\xb3"
              "52\xb3"
              "66\xba  \xba 7\xb3"
              "18\xb3"
              "40\xb3"
              "47\xb3"
              "72\xba\r\n");
    // 38 characters of line and CR LF make 40; the boxed line has DC2 and SO in front, which makes
    // 42.
    EXPECT_EQ(boxed.size(), 42u);
    const std::string plain = firstRowLine(printPairPlain);
    EXPECT_EQ(plain, "    : 3:21:35:52:66:  : 7:18:40:47:72:\r\n");
    EXPECT_EQ(plain.size(), 40u);
}

}  // namespace
