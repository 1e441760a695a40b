// Key "1" on the board: call one number of 1 to 75 that has not come up in this game.
#include "board/NumberCalling.h"

#include <cmath>
#include <cstdint>

#include "run/Program.h"

void bracketNumber(Program& program, const board::NumberColumn& column) {
    TextConsole& console = program.console;
    const int row = program.game.pickedNumber + column.rowOffset;
    board::printAt(console, {row, column.openColumn}, "[");
    board::printAt(console, {row, column.closeColumn}, "]");
}

Entry pickNumber(Program& program) {
    TextConsole& console = program.console;
    GameState& game = program.game;

    board::showPickLetter(program.console, "X");
    board::showPickNumber(program.console, "XX");

    // Draw until an uncalled number comes up. The draws come from the run's one random sequence,
    // which the printed cards share, so every attempt consumes exactly one value.
    for (;;) {
        if (game.callCount == 75) {
            board::printAt(console, {board::kEntryRow, 1}, "ALL NUMBERS HAVE BEEN CALLED");
            return Entry::AwaitMenuKey;
        }
        const float r = program.random.nextRandom();
        // In double precision r * 75 is exact, so it stays below 75 for every r below 1.
        game.pickedNumber = static_cast<std::int16_t>(std::floor(static_cast<double>(r) * 75.0) + 1.0);
        if (!game.isCalled(game.pickedNumber)) break;
    }

    game.callMarks[static_cast<std::size_t>(game.pickedNumber)] = 'X';

    for (const board::NumberColumn& column : board::kNumberColumns) {
        if (game.pickedNumber < column.first || game.pickedNumber > column.last) continue;
        game.pickedLetter = column.letter;
        bracketNumber(program, column);
        break;
    }

    board::showPickLetter(program.console, game.pickedLetter);
    board::showPickNumber(program.console, static_cast<float>(game.pickedNumber));

    game.callCount = 0;
    for (int i = 1; i <= 75; ++i)
        if (game.isCalled(i)) ++game.callCount;

    board::showOrdinal(program);
    return Entry::AwaitMenuKey;
}
