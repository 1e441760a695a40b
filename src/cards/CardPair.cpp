#include "cards/CardPair.h"

#include <array>
#include <string_view>

namespace {

struct CardColumn {
    std::string_view label;
    int offset;  // added to the drawn values 1 to 15
};

// The columns in the order they are drawn and stored in cardPair.
constexpr std::array<CardColumn, 10> kColumns{{
    {"B1", 0},
    {"I1", 15},
    {"N1", 30},
    {"G1", 45},
    {"O1", 60},
    {"B2", 0},
    {"I2", 15},
    {"N2", 30},
    {"G2", 45},
    {"O2", 60},
}};

}  // namespace

int cardCandidate(float r) {
    // r has 24 significant bits, so the product is exact in double; it is not negative, so the
    // conversion's truncation is the floor.
    return static_cast<int>(static_cast<double>(r) * 15) + 1;
}

void drawCardColumn(CardState& cards, const RandomDraw& draw) {
    for (int i = 1; i <= 15; ++i) cards.columnPool[static_cast<std::size_t>(i)] = ' ';
    for (int drawn = 1; drawn <= 5; ++drawn) {
        std::size_t candidate;
        do {
            candidate = static_cast<std::size_t>(cardCandidate(draw()));
        } while (cards.columnPool[candidate] == 'X');  // already on this column: draw again
        cards.columnPool[candidate] = 'X';
    }
    // The drawn values in ascending order: each value is written into the next slot, which moves
    // on only past a drawn one (without a branch, which the random pool would mispredict). The
    // slot after the fifth takes the values above the last drawn one.
    std::array<int, 7> slots{};
    std::size_t nextSlot = 1;
    for (std::size_t i = 1; i <= 15; ++i) {
        slots[nextSlot] = static_cast<int>(i);
        nextSlot += cards.columnPool[i] == 'X' ? 1 : 0;
    }
    for (std::size_t k = 1; k <= 5; ++k) cards.columnValues[k] = slots[k];
}

void generateCardPair(CardState& cards, const RandomDraw& draw) {
    cards.columnLabel = kColumns.front().label;
    for (std::size_t column = 0;; ++column) {
        drawCardColumn(cards, draw);
        for (std::size_t k = 1; k <= 5; ++k)
            cards.cardPair[column][k - 1] = cards.columnValues[k] + kColumns[column].offset;
        if (cards.columnLabel == kColumns.back().label) return;
        cards.columnLabel = kColumns[column + 1].label;
    }
}
