// Places on the caller board that the actions share, and the drawing of the board as it stands.
#pragma once

#include <string_view>

struct Program;
class TextConsole;

namespace board {

inline constexpr int kMessageRow = 23;  // messages and typed entries
inline constexpr std::string_view kBlank40 = "                                        ";
inline constexpr std::string_view kBlank38 = "                                      ";

// The panel's fields, written on the screen and kept in the game state.
void showPanelTitle(Program& program, std::string_view top, std::string_view bottom);
// The ordinal of the next pick, callCount + 1 through "##", in columns 36 and 37 of row 9.
void showOrdinal(Program& program);
void showPickLetter(Program& program, std::string_view letter);
void showPickNumber(Program& program, std::string_view text);
// The number through "##".
void showPickNumber(Program& program, float number);

// Prints rows 1 to 19 of a new game's board from the cursor, and keeps the panel's fields as they
// stand there.
void printNewBoard(Program& program);
// Prints the rule and the key legend of rows 20 to 22 from the cursor.
void printMenu(TextConsole& console);

// Draws rows 1 to `rows` (at most 20) again from the game state: the frame with the numbers, the
// called ones bracketed, the panel as its fields stand and the rule of row 20, each row blank
// beyond column 40 on a wider screen.
void drawBoard(Program& program, int rows);

// Blanks the entry row across the whole width, so no character of an earlier entry is left there.
void clearEntryRow(TextConsole& console);

// For as long as it lives, a line entry that scrolls the screen has the board drawn again above
// it, so the board stays on its rows however the entry goes.
class BoardKeeper {
   public:
    explicit BoardKeeper(Program& program);
    ~BoardKeeper();
    BoardKeeper(const BoardKeeper&) = delete;
    BoardKeeper& operator=(const BoardKeeper&) = delete;

   private:
    TextConsole& console_;
};

}  // namespace board
