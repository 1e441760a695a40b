// Finding the card pairs in a stream: the caller's pairs in both layouts, whatever the pieces the
// stream comes in, and nothing in lines that only look like them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardPairReader.h"
#include "cards/CardReference.h"

namespace {

CardNumbers leftCard(const ReferencePair& pair, std::size_t card = 0) {
    CardNumbers numbers{};
    std::size_t next = 0;
    for (std::size_t row = 0; row < 5; ++row)
        for (std::size_t column = 0; column < 5; ++column)
            if (row != 2 || column != 2) numbers[next++] = pair[card * 5 + column][row];
    return numbers;
}

TEST(CardPairReader, FindsEveryPairOfARunInBothLayoutsInPiecesOfAnySize) {
    for (const bool boxed : {true, false}) {
        const std::string run = expectedRun(18, boxed, 0x2901u);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            CardPairReader reader;
            for (std::size_t at = 0; at < run.size(); at += piece)
                reader.feed(std::string_view(run).substr(at, piece));
            ReferenceRandom random{0x2901u};
            ASSERT_EQ(reader.pairs().size(), 9u) << boxed << " " << piece;
            std::size_t end = 0;
            for (std::size_t i = 0; i < 9; ++i) {
                const PrintedPair& found = reader.pairs()[i];
                const ReferencePair pair = referencePair(random);
                EXPECT_EQ(found.boxed, boxed);
                EXPECT_EQ(found.cards[0], leftCard(pair, 0));
                EXPECT_EQ(found.cards[1], leftCard(pair, 1));
                EXPECT_EQ(found.page, static_cast<int>(i / 4) + 1);
                // The pair ends after its bottom border's CR LF: 13 lines into the pair's own bytes.
                end = run.find(expectedPair(pair, boxed), end);
                const std::string bytes = expectedPair(pair, boxed);
                EXPECT_EQ(found.end, end + bytes.size() - 4) << i;
            }
            EXPECT_EQ(reader.pagesFinished(), 3);
        }
    }
}

// One pair with one thing changed, which makes it no pair of the caller's.
struct NearMiss {
    const char* what;
    std::string (*change)(std::string pair);
};

std::string replaceFirst(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

void PrintTo(const NearMiss& miss, std::ostream* out) {
    *out << miss.what;
}

class CardPairNearMiss : public testing::TestWithParam<NearMiss> {};

TEST_P(CardPairNearMiss, IsNoPair) {
    ReferenceRandom random{0x77u};
    ReferencePair pair = referencePair(random);
    pair[0][0] = 3;  // row 1 of B1, " 3" on the paper
    for (const bool boxed : {true, false}) {
        const std::string changed = GetParam().change(expectedPair(pair, boxed));
        CardPairReader reader;
        reader.feed(changed);
        EXPECT_TRUE(reader.pairs().empty()) << boxed;
        // The same pair after it is found whole.
        reader.feed(expectedPair(pair, boxed));
        EXPECT_EQ(reader.pairs().size(), 1u) << boxed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CardPairNearMiss,
    testing::Values(
        NearMiss{"NumberOutOfItsColumn", [](std::string p) { return replaceFirst(p, " 3", "16"); }},
        NearMiss{"NumberWithLeadingZero", [](std::string p) { return replaceFirst(p, " 3", "03"); }},
        NearMiss{"LineFeedWithoutReturn", [](std::string p) { return replaceFirst(p, "\r\n", "\n"); }},
        NearMiss{"LineCutShort", [](std::string p) { return p.substr(0, p.size() - 10) + "\r\n"; }},
        NearMiss{"FormFeedInside",
                 [](std::string p) {
                     return replaceFirst(p, " 3",
                                         "\x0c"
                                         "3");
                 }},
        NearMiss{"LineTooLong", [](std::string p) { return replaceFirst(p, "\r\n", " \r\n"); }}),
    [](const testing::TestParamInfo<NearMiss>& test) { return test.param.what; });

TEST(CardPairReader, AGridOfFiveByFiveHasTheFreeSpaceInTheMiddle) {
    CardNumbers numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int>(i) + 1;
    const auto grid = cardGrid(numbers);
    EXPECT_EQ(grid[0][0], 1);
    EXPECT_EQ(grid[2][1], 12);
    EXPECT_EQ(grid[2][2], 0);
    EXPECT_EQ(grid[2][3], 13);
    EXPECT_EQ(grid[4][4], 24);
}

}  // namespace
