// The program's one random sequence: a 24-bit linear congruential generator, seeded once per run
// from the time of day. Number calling and card generation draw from the same sequence.
#pragma once

#include <cstdint>

#include "services/Clock.h"

class RandomSource {
   public:
    static constexpr std::uint32_t kInitialState = 0x50000;

    explicit RandomSource(Clock& clock) : clock_(clock) {}

    // Replaces bits 8 to 23 of the state with a word made from the time of day.
    void seedFromClock();
    // The next value r, 0 <= r < 1, in steps of 1/16777216.
    float nextRandom();

    std::uint32_t state() const { return x_; }
    void setState(std::uint32_t x) { x_ = x & 0xFFFFFF; }

   private:
    Clock& clock_;
    std::uint32_t x_ = kInitialState;
};
