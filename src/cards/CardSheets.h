// Printing the card pairs: two cards across, four pairs to a page, in the box or the plain layout.
#pragma once

#include "run/CardState.h"

struct Program;
enum class Entry;

// Prints cardsLeft cards, a pair each time it is run (it leads to itself while cards are left), with
// a form feed after every fourth pair and at the end, the printer taken for the run alone; leads
// back to the menu.
Entry printCardSheets(Program& program);

// The pair now in cardPair, in the box layout (each card line printed double width) or the plain
// layout (hyphens and colons, no control bytes).
void printPairBoxed(Program& program);
void printPairPlain(Program& program);

// Counts a printed pair off cardsLeft; true when the run has printed all its cards.
bool countPrintedPair(CardState& cards);
