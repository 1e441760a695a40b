// The board read off the caller's screen, and the game that the readings add up to.
//
// The caller draws its board in the top-left 40 columns of its terminal: the 75 numbers in five
// columns, a called number bracketed ("[33]"), the side panel with the letter and number of the pick.
// `readBoard` looks at one picture of that screen; `BoardTracker` follows the pictures as they come
// and keeps the calls in the order they appeared, the latest call and the number of the game.
#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <vector>

namespace hall {

inline constexpr int kBoardRows = 25;
inline constexpr int kBoardColumns = 40;

// The characters of the screen's top-left 25 rows by 40 columns, one Unicode code point per cell
// (a blank for an empty cell). Rows and columns count from 1.
class ScreenPicture {
   public:
    ScreenPicture();
    char32_t at(int row, int column) const;
    void set(int row, int column, char32_t c);
    // Row `row` from `column`, `length` cells, as text when every cell is ASCII ('?' for others).
    std::string text(int row, int column, int length) const;
    // A picture from lines of UTF-8 text (row 1 first), each cut or filled with blanks to 40 columns.
    static ScreenPicture fromLines(const std::vector<std::string>& lines);

   private:
    std::array<char32_t, static_cast<std::size_t>(kBoardRows* kBoardColumns)> cells_{};
};

// What one picture shows.
struct BoardReading {
    bool boardShown = false;       // the five column letters and all 75 numbers in their places
    std::bitset<76> bracketed{};   // numbers with a bracket on either side
    std::optional<int> panelPick;  // the letter and number of the panel, when they agree with each other
    bool fresh = false;            // no bracket and the panel's "NUMBER  1": a board no call has touched
    bool askingAnother = false;    // the question whether to play another game
};

BoardReading readBoard(const ScreenPicture& picture);

// The column letter of a number from 1 to 75.
char letterOf(int number);

struct HallState {
    int game = 0;  // 0 until the first board, then 1, 2, ... for each game
    std::vector<int> calls;
    std::optional<int> latest;
    bool operator==(const HallState&) const = default;
};

class BoardTracker {
   public:
    // Takes in one picture; true when the state changed. A picture may be taken while an update of
    // the screen is only partly there (`settled` false): then calls that went away are left for a
    // settled picture to tell.
    bool update(const BoardReading& reading, bool settled = true);
    const HallState& state() const { return state_; }

   private:
    void startGame();
    HallState state_;
    std::bitset<76> called_{};
    bool anotherAsked_ = false;
};

// {"game": G, "calls": [n1, ...], "latest": n or null}
std::string stateJson(const HallState& state);

}  // namespace hall
