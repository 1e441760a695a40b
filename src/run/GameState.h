// The program-wide state of a run: the calls of the game, the set-up answers and the working
// values of the screens. It lives for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct GameState {
    // Entry n is "X" once number n has been called in this game, " " before; entry 0 is never set.
    std::array<char, 76> callMarks{};
    std::int16_t callCount = 0;
    std::string firstBoard;
    // How many times a fresh board has been set up in this run (the first board is set up twice).
    std::uint32_t boardsSetUp = 0;

    std::string graphicsAnswer;
    std::string colourAnswer;
    std::string printerAnswer;
    std::string menuKey;

    // The number called last and its column letter; they keep their values until the next call.
    std::int16_t pickedNumber = 0;
    std::string pickedLetter;

    // Whether number n (a whole number from any source) has been called in this game.
    bool isCalled(long n) const { return n >= 1 && n <= 75 && callMarks[static_cast<std::size_t>(n)] == 'X'; }
};
