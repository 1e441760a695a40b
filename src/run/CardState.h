// The program-wide state of card printing: the count of a printing run and the pair being printed.
#pragma once

#include <array>
#include <string>

// A card count held exactly. An accepted count is a whole number typed as a single, so below
// 2^128; counting it down by 2 must reach exactly 0, which a single cannot do above 2^25.
__extension__ typedef unsigned __int128 CardCount;

struct CardState {
    // Cards still to print in this run: the accepted count, lowered by 2 per printed pair.
    CardCount cardsLeft = 0;
    // Pairs printed on the current page, 0 to 4.
    int pairsOnPage = 0;
    // The ten columns of the pair, B1 I1 N1 G1 O1 (left card) then B2 I2 N2 G2 O2 (right card),
    // each with its five rows from the top of the card down.
    std::array<std::array<int, 5>, 10> cardPair{};
    // The column being drawn ("B1" ... "O2"), its pool of values 1 to 15 (" " free, "X" drawn;
    // entry 0 unused) and its drawn values ascending (entries 1 to 5; entry 0 unused).
    std::string columnLabel;
    std::array<char, 16> columnPool{};
    std::array<int, 6> columnValues{};
};
