// The caller board's screen: where everything stands on it, the fields that the actions write, and
// the drawing of the board as it stands. Rows and columns count from 1.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

struct Program;
class TextConsole;

namespace board {

struct Place {
    int row;
    int column;
};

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

// The side panel's fields: the two title rows of nine characters, the ordinal of the next pick
// ("##", on the bottom title row), the letter and the number ("##") of the pick.
inline constexpr Place kPanelTop{8, 29};
inline constexpr Place kPanelBottom{9, 29};
inline constexpr std::size_t kPanelTitleWidth = 9;
inline constexpr Place kOrdinal{9, 36};
inline constexpr Place kPickLetter{11, 31};
inline constexpr Place kPickNumber{11, 35};
// Where the cursor waits for a menu key: one blank behind "below:".
inline constexpr Place kMenuPark{16, 35};

// Below the board: the rule, the two rows of the key legend, on which the actions print their
// prompts and ask their yes/no questions (the bottom one), and the row of messages and entries.
inline constexpr int kRuleRow = 20;
inline constexpr int kPromptTop = 21;
inline constexpr int kPromptBottom = 22;
inline constexpr int kEntryRow = 23;
// The row under the entry row, the last one a line end scrolls: only an entry that wraps reaches it.
inline constexpr int kBelowEntry = 24;

inline constexpr std::string_view kBlank38 = "                                      ";

void locate(TextConsole& console, Place place);
// Prints `text` at `place` and ends the line.
void printAt(TextConsole& console, Place place, std::string_view text);

// Asks a yes/no question on the bottom prompt row, again after every other key; true for yes.
bool askYesNo(TextConsole& console, std::string_view question);

// The panel's fields, written on the screen, where they stay: the board is not drawn again from
// anything else (a line entry puts back the rows it scrolled, see BoardKeeper).
void showPanelTitle(TextConsole& console, std::string_view top, std::string_view bottom);
// The ordinal of the next pick, callCount + 1 through "##".
void showOrdinal(Program& program);
void showPickLetter(TextConsole& console, std::string_view letter);
void showPickNumber(TextConsole& console, std::string_view text);
// The number through "##".
void showPickNumber(TextConsole& console, float number);

// Prints rows 1 to 19 of a new game's board from the cursor.
void printNewBoard(TextConsole& console);
// Prints the rule and the key legend from the cursor, each row blank beyond column 40 on a wider
// screen.
void printMenu(TextConsole& console);

// Blanks the entry row and the row under it, which an entry that wraps reaches, across the whole
// width, so no character of an earlier entry is left there. The row under it takes no line end,
// which would scroll the board.
void clearEntryRow(TextConsole& console);

// For as long as it lives, the board's rows, 1 to the rule, stand still under the line entries
// below it: an entry that scrolls the screen puts them back above itself as they stood when its
// input began, so the board stays on its rows however the entry goes.
class BoardKeeper {
   public:
    explicit BoardKeeper(TextConsole& console);
    ~BoardKeeper();
    BoardKeeper(const BoardKeeper&) = delete;
    BoardKeeper& operator=(const BoardKeeper&) = delete;

   private:
    TextConsole& console_;
};

}  // namespace board
