// The random sequence, to the bit.
#include <gtest/gtest.h>

#include "services/RandomSource.h"
#include "support/ProgramHarness.h"

namespace {

TEST(RandomSource, SequenceFromStateZero) {
    FixedClock clock;
    RandomSource random{clock};
    random.setState(0);
    // The generator's whole state is 24 bits and a draw is that state divided by 2^24, as the last
    // draw shows: 1792853 / 16777216 from state 1792853. A float holds 24 significant bits, so the
    // quotient is exact and can be compared for equality.
    EXPECT_EQ(random.nextRandom(), 12820163.0f / 16777216.0f);
    EXPECT_EQ(random.nextRandom(), 6000250.0f / 16777216.0f);
    EXPECT_EQ(random.nextRandom(), 1792853.0f / 16777216.0f);
    EXPECT_EQ(random.state(), 1792853u);
}

TEST(RandomSource, SeedAtNoonReplacesTheUpperBitsAndKeepsTheLowByte) {
    FixedClock clock;
    clock.time = {12, 0, 0, 0};
    RandomSource random{clock};
    random.seedFromClock();
    EXPECT_EQ(random.state(), 5825792u);
    EXPECT_EQ(random.nextRandom(), 9236419.0f / 16777216.0f);

    // The first seeding began at 327680 = 0x050000, whose low byte is 0. Here the low byte is 0xEF
    // and has to survive: 5825792 | 0xEF = 5826031.
    random.setState(0xABCDEF);
    random.seedFromClock();
    EXPECT_EQ(random.state(), 5825792u | 0xEFu);
}

TEST(RandomSource, ValuesStayBelowOne) {
    FixedClock clock;
    RandomSource random{clock};
    // 4099 is odd, so the low byte varies too; the walk takes 4094 states, from 0 to 16777207.
    for (std::uint32_t x = 0; x < (1u << 24); x += 4099) {
        random.setState(x);
        const float r = random.nextRandom();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
    }
}

TEST(RandomSource, DifferentTimesGiveDifferentSeeds) {
    FixedClock clock;
    RandomSource a{clock}, b{clock};
    clock.time = {8, 15, 30, 25};
    a.seedFromClock();
    clock.time = {8, 15, 31, 25};
    b.seedFromClock();
    EXPECT_NE(a.state(), b.state());
    EXPECT_EQ(a.state() & 0xFF, 0u);
}

}  // namespace
