// Drawing the numbers of two bingo cards: each column five distinct values of its fifteen,
// ascending from top to bottom.
#pragma once

#include <functional>

#include "run/CardState.h"

// The random values the drawing takes, one per attempt (the program's nextRandom).
using RandomDraw = std::function<float()>;

// The candidate value 1 to 15 that a random value r (0 <= r < 1) picks: floor(r * 15) + 1.
int cardCandidate(float r);
// Draws five distinct values of 1 to 15 into columnValues(1..5), ascending.
void drawCardColumn(CardState& cards, const RandomDraw& draw);
// Fills all ten columns of cardPair, B1 first and O2 last.
void generateCardPair(CardState& cards, const RandomDraw& draw);
