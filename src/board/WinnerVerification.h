// Verifying a winner: a claimed number checked against the calls of the game.
#pragma once

struct Program;
enum class Entry;

// Key "2": checks numbers one at a time until there are no more winners, then asks whether the game
// goes on; leads to the menu or to the end-of-game question.
Entry verifyWinner(Program& program);
