// A card checked against the calls of the game: which of its numbers are called, how many, and which
// of its lines are complete. The free space counts as called.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "CardPairReader.h"

namespace hall {

struct CardCheck {
    long long card = 0;
    std::array<std::array<int, 5>, 5> numbers{};  // row by row, B I N G O; 0 for the free space
    std::array<std::array<bool, 5>, 5> called{};  // the free space true
    int calledCount = 0;                          // of the card's 24 numbers
    std::vector<std::string> lines;               // the complete ones, in the order below
};

// Every line a card can complete, in the order they are named: "row 1" ... "row 5", "column B" ...
// "column O", "diagonal down" (top left to bottom right), "diagonal up", "corners", "full".
const std::vector<std::string>& lineNames();

CardCheck checkCard(long long card, const CardNumbers& numbers, const std::vector<int>& calls);

// {"card": N, "numbers": [[...] x5], "called": [[...] x5], "lines": [...]}, the free space null
// among the numbers and true among the calls.
std::string cardCheckJson(const CardCheck& check);

}  // namespace hall
