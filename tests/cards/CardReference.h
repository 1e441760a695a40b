// An independent account of the card numbers for tests: the random sequence computed in integers
// and the columns drawn the plain way, to hold the program's pairs against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cp437/Cp437.h"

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

// The printer bytes of whole runs, built from the layout tables and the reference numbers.
inline const std::vector<std::string> kBoxedLines = {
    "    ╔══════════════╗  ╔══════════════╗", "    ║ B  I  N  G  O║  ║ B  I  N  G  O║",
    "    ╠══╬══╬══╬══╬══╣  ╠══╬══╬══╬══╬══╣", "    ║##│##│##│##│##║  ║##│##│##│##│##║",
    "    ╠──┼──┼──┼──┼──╣  ╠──┼──┼──┼──┼──╣", "    ║##│##│##│##│##║  ║##│##│##│##│##║",
    "    ╠──┼──┼──┼──┼──╣  ╠──┼──┼──┼──┼──╣", "    ║##│##│FS│##│##║  ║##│##│FS│##│##║",
    "    ╠──┼──┼──┼──┼──╣  ╠──┼──┼──┼──┼──╣", "    ║##│##│##│##│##║  ║##│##│##│##│##║",
    "    ╠──┼──┼──┼──┼──╣  ╠──┼──┼──┼──┼──╣", "    ║##│##│##│##│##║  ║##│##│##│##│##║",
    "    ╚══╩══╩══╩══╩══╝  ╚══╩══╩══╩══╩══╝",
};

inline const std::vector<std::string> kPlainLines = {
    "    ----------------  ----------------", "    : B  I  N  G  O:  : B  I  N  G  O:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:##:##:##:  :##:##:##:##:##:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:##:##:##:  :##:##:##:##:##:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:FS:##:##:  :##:##:FS:##:##:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:##:##:##:  :##:##:##:##:##:",
    "    :--:--:--:--:--:  :--:--:--:--:--:", "    :##:##:##:##:##:  :##:##:##:##:##:",
    "    ----------------  ----------------",
};

inline const std::string kCrLf = "\r\n";
inline const std::string kFormFeed = "\x0c\r\n";

// The bytes of one pair: each table line in code page 437 with its fields filled from the pair,
// card row by card row (the free row without N1 and N2), two empty lines after the card.
inline std::string expectedPair(const ReferencePair& pair, bool boxed) {
    const auto& lines = boxed ? kBoxedLines : kPlainLines;
    std::string out;
    int cardRow = 0;
    for (const std::string& utf8 : lines) {
        std::string line = cp437::fromUtf8(utf8);
        if (line.find("##") != std::string::npos) {
            std::vector<int> values;
            for (std::size_t column = 0; column < 10; ++column)
                if (!(cardRow == 2 && (column == 2 || column == 7)))
                    values.push_back(pair[column][static_cast<std::size_t>(cardRow)]);
            std::size_t at = 0;
            for (int value : values) {
                at = line.find("##", at);
                char field[3];
                std::snprintf(field, sizeof field, "%2d", value);
                line.replace(at, 2, field);
            }
            EXPECT_EQ(line.find("##"), std::string::npos);
            ++cardRow;
        }
        out += (boxed ? "\x12\x0e" : "") + line + kCrLf;
    }
    return out + kCrLf + kCrLf;
}

// A run of `count` cards from random state `state`: pairs, a form feed after every fourth pair
// that is not the last, and one at the end.
inline std::string expectedRun(int count, bool boxed, std::uint32_t state) {
    ReferenceRandom random{state};
    std::string out;
    const int pairs = count / 2;
    for (int pair = 1; pair <= pairs; ++pair) {
        out += expectedPair(referencePair(random), boxed);
        if (pair == pairs || pair % 4 == 0) out += kFormFeed;
    }
    return out;
}
