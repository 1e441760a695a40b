// Calling numbers: the call itself and where a called number gets its brackets.
#pragma once

#include "board/BoardScreen.h"

struct Program;
enum class Entry;

// Key "1": calls a number not called yet in this game and shows it; leads to the menu wait.
Entry pickNumber(Program& program);

// Draws "[" and "]" either side of the number called last, in its column of the board.
void bracketNumber(Program& program, const board::NumberColumn& column);
