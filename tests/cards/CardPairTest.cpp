// Drawing the numbers of a card pair: one random value per attempt, five distinct ascending values
// per column, columns in the order B1 to O2.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "cards/CardPair.h"
#include "cards/CardReference.h"
#include "services/RandomSource.h"
#include "support/ProgramHarness.h"

namespace {

// Random values from a list; running past its end is a test failure.
struct ScriptedDraws {
    // The values are handed out in order, and used is the index of the next one. After a draw it
    // tells how many were taken, rejected ones included.
    std::vector<float> values;
    std::size_t used = 0;
    RandomDraw draw() {
        // The callable points back to this object, which must stay in place for as long as the
        // callable is used.
        return [this] {
            if (used == values.size()) throw std::logic_error("more random values drawn than scripted");
            return values[used++];
        };
    }
};

// The card state numbers the five values from 1, so element 0 is left out.
std::array<int, 5> columnValues(const CardState& cards) {
    return {cards.columnValues[1], cards.columnValues[2], cards.columnValues[3], cards.columnValues[4],
            cards.columnValues[5]};
}

// Each value r picks the whole part of 15r, plus 1: 0.15 gives 3, the second 0.15 gives 3 again
// and is rejected, then come 7, 1, 15 and 9. Six draws leave five numbers.
TEST(CardPair, RejectedCandidateUsesARandomValueAndTheColumnComesOutAscending) {
    ScriptedDraws script{{0.15f, 0.15f, 0.42f, 0.0f, 0.99f, 0.55f}};
    CardState cards;
    drawCardColumn(cards, script.draw());
    EXPECT_EQ(script.used, 6u);
    EXPECT_EQ(columnValues(cards), (std::array<int, 5>{1, 3, 7, 9, 15}));
    // The pool marks a taken number with X at its own position, here 1, 3, 7, 9 and 15. Index 0 is
    // skipped.
    std::string pool(cards.columnPool.begin() + 1, cards.columnPool.end());
    EXPECT_EQ(pool, "X X   X X     X");
}

TEST(CardPair, PairTakesItsColumnsInLabelOrderWithTheirOffsets) {
    // B1 takes five values, I1 the six of the example above, the other eight columns the same five.
    ScriptedDraws script{{0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.15f, 0.15f, 0.42f, 0.0f, 0.99f, 0.55f}};
    // These pick 14, 11, 8, 5 and 2, in falling order, so the ascending result must come from the
    // program.
    for (int column = 0; column < 8; ++column)
        for (float r : {0.9f, 0.7f, 0.5f, 0.3f, 0.1f}) script.values.push_back(r);
    CardState cards;
    generateCardPair(cards, script.draw());
    EXPECT_EQ(script.used, script.values.size());
    const std::array<int, 5> rest{2, 5, 8, 11, 14};
    const int offsets[10] = {0, 15, 30, 45, 60, 0, 15, 30, 45, 60};
    EXPECT_EQ(cards.cardPair[0], (std::array<int, 5>{1, 2, 4, 5, 7}));
    EXPECT_EQ(cards.cardPair[1], (std::array<int, 5>{16, 18, 22, 24, 30}));
    for (std::size_t column = 2; column < 10; ++column) {
        std::array<int, 5> expected{};
        for (std::size_t k = 0; k < 5; ++k) expected[k] = rest[k] + offsets[column];
        EXPECT_EQ(cards.cardPair[column], expected) << "column " << column;
    }
    EXPECT_EQ(cards.columnLabel, "O2");
    // The working column keeps its values without the offset: 2 to 14 here, while cardPair holds
    // 62 to 74 for O2.
    EXPECT_EQ(columnValues(cards), rest);
}

TEST(CardPair, CandidateIsTheWholePartOfFifteenTimesR) {
    EXPECT_EQ(cardCandidate(0.0f), 1);
    EXPECT_EQ(cardCandidate(std::nextafter(1.0f, 0.0f)), 15);
    // At every step k/15 the value just below picks k and the value at or above picks k + 1.
    for (int k = 1; k < 15; ++k) {
        // Rounds k * 2^24 / 15 up to the first step at or above k/15. For k = 1 that is 1118482,
        // so 1118481 must pick 1 and 1118482 must pick 2.
        const auto first = static_cast<std::uint32_t>((static_cast<std::uint64_t>(k) * 0x1000000 + 14) / 15);
        EXPECT_EQ(cardCandidate(static_cast<float>(first - 1) / 16777216.0f), k) << k;
        EXPECT_EQ(cardCandidate(static_cast<float>(first) / 16777216.0f), k + 1) << k;
    }
}

// Comparing the state after each pair also shows that rejected candidates used up as many random
// values as in the reference.
TEST(CardPair, PairsComeFromTheProgramsRandomSequence) {
    ProgramHarness h;
    h.random.setState(0x123456);
    ReferenceRandom reference{0x123456};
    const RandomDraw draw = [&] { return h.random.nextRandom(); };
    for (int pair = 0; pair < 300; ++pair) {
        generateCardPair(h.program.cards, draw);
        const ReferencePair expected = referencePair(reference);
        ASSERT_EQ(h.program.cards.cardPair, expected) << "pair " << pair;
        ASSERT_EQ(h.random.state(), reference.x) << "pair " << pair;
    }
}

TEST(CardPair, EveryColumnHoldsFiveDistinctAscendingValuesOfItsRange) {
    FixedClock clock;
    RandomSource random(clock);
    // Sets the start state explicitly, so the pairs do not depend on the clock.
    random.setState(0);
    const RandomDraw draw = [&] { return random.nextRandom(); };
    CardState cards;
    for (int pair = 0; pair < 2000; ++pair) {
        generateCardPair(cards, draw);
        for (std::size_t column = 0; column < 10; ++column) {
            // Columns 0 to 4 are card 1 and 5 to 9 card 2. Column 7 gives 31, so its values must
            // lie in 31 to 45. The first and last value are enough for the range, since the order
            // is checked below.
            const int low = 1 + 15 * static_cast<int>(column % 5);
            const auto& values = cards.cardPair[column];
            ASSERT_GE(values.front(), low) << "pair " << pair << " column " << column;
            ASSERT_LE(values.back(), low + 14) << "pair " << pair << " column " << column;
            for (std::size_t k = 1; k < 5; ++k)
                ASSERT_LT(values[k - 1], values[k]) << "pair " << pair << " column " << column;
        }
    }
}

}  // namespace
