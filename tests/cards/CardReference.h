// An independent account of the card numbers for tests: the random sequence computed in integers
// and the columns drawn the plain way, to hold the program's pairs against.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

struct ReferenceRandom {
    std::uint32_t x;
    // The next state; the random value is x / 2^24.
    std::uint32_t next() {
        x = static_cast<std::uint32_t>((std::uint64_t{x} * 0xFD43FD + 0xC39EC3) % 0x1000000);
        return x;
    }
};

using ReferencePair = std::array<std::array<int, 5>, 10>;

// The pair drawn from `random`: ten columns B1 I1 N1 G1 O1 B2 I2 N2 G2 O2, five distinct values
// each, one random value per attempt, ascending.
inline ReferencePair referencePair(ReferenceRandom& random) {
    ReferencePair pair{};
    for (int column = 0; column < 10; ++column) {
        std::set<int> drawn;
        while (drawn.size() < 5)
            drawn.insert(static_cast<int>((std::uint64_t{random.next()} * 15) >> 24) + 1);
        const int offset = 15 * (column % 5);
        std::size_t row = 0;
        for (int value : drawn) pair[static_cast<std::size_t>(column)][row++] = value + offset;
    }
    return pair;
}
