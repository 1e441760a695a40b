// Helpers for the caller board's tests: the fresh board, resuming the program at a menu wait with
// new keys, and random states that make a chosen number come up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "services/RandomSource.h"
#include "support/BoardRows.h"
#include "support/ProgramHarness.h"
#include "support/ScreenText.h"

namespace boardtest {

// The board of a new game, rows 1 to 22, trailing blanks removed.
inline const std::vector<std::string>& kFreshBoard = kFreshBoardRows;

// A whole number from 0 to 99 as a "##" field shows it.
inline std::string twoDigits(int n) {
    return (n < 10 ? " " : "") + std::to_string(n);
}

// The number that a draw from `random` gives, worked out in integers from the state the draw
// leaves: the whole part of x * 75 / 2^24, plus 1.
inline int drawNumber(RandomSource& random) {
    random.nextRandom();
    return static_cast<int>((std::uint64_t{random.state()} * 75) >> 24) + 1;
}

// The smallest random state whose next draw is `number`.
inline std::uint32_t stateDrawing(int number) {
    FixedClock clock;
    RandomSource probe{clock};
    for (std::uint32_t x = 0;; ++x) {
        probe.setState(x);
        if (drawNumber(probe) == number) return x;
    }
}

// The state from which the next draw leaves the source at `next`: the generator run backwards.
inline std::uint32_t stateBefore(std::uint32_t next) {
    constexpr std::uint32_t kMultiplier = 16598013;
    constexpr std::uint32_t kIncrement = 12820163;
    std::uint32_t inverse = kMultiplier;  // Newton's iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i) inverse *= 2 - kMultiplier * inverse;
    return ((next - kIncrement) * inverse) & 0xFFFFFF;
}

// Number n's bracket cells: row, column of "[" and column of "]".
struct BracketPlace {
    int row;
    int open;
    int close;
};
inline BracketPlace bracketPlace(int n) {
    const int c = (n - 1) / 15;
    return {n - 15 * c + 3, 5 * c + 2, 5 * c + 5};
}

// A program at the first menu wait of a run (graphics yes, colour no, printer yes). Keys given to
// press() are read at the menu wait and after it; the run stops where the keys run out.
class BoardFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        h.toBoard();
        ASSERT_FALSE(h.run());
    }

    // Runs the program's loop from the menu wait on, as runProgram does; false when the keys ran
    // out, true when the run ended.
    bool press(std::initializer_list<std::string> keys) {
        for (const std::string& k : keys) h.terminal.key(k);
        return resume();
    }
    bool resume(Entry entry = Entry::AwaitMenuKey) {
        try {
            runFrom(entry, h.program);
            return true;
        } catch (const ScriptEnded&) {
            return false;
        }
    }
    // Key "1" with the random source set so that the first draw is `number`.
    void call(int number) {
        h.random.setState(stateDrawing(number));
        EXPECT_FALSE(press({"1"}));
    }

    const Screen& screen() const { return h.screen(); }
    std::string row(int r) const { return rowText(h.screen(), r); }
    std::string at(int r, int c, int length) const { return textAt(h.screen(), r, c, length); }

    ProgramHarness h;
};

}  // namespace boardtest
