// Calling numbers: the five columns of the board, the call itself and where a called number gets
// its brackets.
#pragma once

#include <array>
#include <string_view>

struct Program;
enum class Entry;

namespace board {

// One letter column of the board: numbers first to first + 14 stand on rows 4 to 18, with the
// digits between the bracket cells at openColumn and closeColumn.
struct NumberColumn {
    std::string_view letter;
    int first;
    int last;
    int rowOffset;  // board row of number n is n + rowOffset
    int openColumn;
    int closeColumn;
};

inline constexpr std::array<NumberColumn, 5> kNumberColumns{{
    {"B", 1, 15, 3, 2, 5},
    {"I", 16, 30, -12, 7, 10},
    {"N", 31, 45, -27, 12, 15},
    {"G", 46, 60, -42, 17, 20},
    {"O", 61, 75, -57, 22, 25},
}};

}  // namespace board

// Key "1": calls a number not called yet in this game and shows it; leads to the menu wait.
Entry pickNumber(Program& program);

// Draws "[" and "]" either side of the number called last, in its column of the board.
void bracketNumber(Program& program, const board::NumberColumn& column);
