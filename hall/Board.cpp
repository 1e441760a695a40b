/*
 * Finds the bingo board in a grid of characters and turns a series of such readings into games and
 * calls. readBoard first checks the fixed places of letters and numbers, and looks at brackets,
 * panel and question only when they all match. BoardTracker::update then compares the bracketed
 * numbers with those it has, appends the new ones, and starts another game when the board no
 * longer fits the current one. Readings have to come in screen order, because the tracker judges
 * each against what it has kept.
 */
#include "Board.h"

#include <string_view>

namespace hall {

namespace {

constexpr std::string_view kLetters = "BINGO";

std::size_t cellIndex(int row, int column) {
    return static_cast<std::size_t>(row - 1) * kBoardColumns + static_cast<std::size_t>(column - 1);
}

bool inside(int row, int column) {
    return row >= 1 && row <= kBoardRows && column >= 1 && column <= kBoardColumns;
}

// Where number n stands: its row and the column of the first cell of its two-character field.
int rowOf(int n) {
    // Numbers run down in fifteens from row 4: 15 stands in row 18, and 16 is back in row 4.
    return (n - 1) % 15 + 4;
}
int fieldColumnOf(int n) {
    // Fields start five columns apart, 1 to 15 at column 3 and 61 to 75 at column 23, which leaves
    // a cell on either side for the brackets.
    return 3 + 5 * ((n - 1) / 15);
}

std::string twoDigits(int n) {
    return n < 10 ? " " + std::to_string(n) : std::to_string(n);
}

// One code point from UTF-8 at `at`, which moves past it; U+FFFD for a broken sequence.
char32_t decodeUtf8(const std::string& s, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char first = byte(at++);
    if (first < 0x80) return first;
    int more = 0;
    char32_t c = 0;
    if ((first & 0xE0) == 0xC0) {
        more = 1;
        c = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        more = 2;
        c = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        more = 3;
        c = first & 0x07;
    } else {
        return U'\uFFFD';
    }
    for (int i = 0; i < more; ++i) {
        // The byte that breaks a sequence is not consumed, so it is decoded afresh for the next
        // cell.
        if (at >= s.size() || (byte(at) & 0xC0) != 0x80) return U'\uFFFD';
        // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
        c = (c << 6) | (byte(at++) & 0x3F);
    }
    return c;
}

}  // namespace

ScreenPicture::ScreenPicture() {
    cells_.fill(U' ');
}

char32_t ScreenPicture::at(int row, int column) const {
    // Cells outside the grid read as blanks, so text may run past the right edge without a check
    // of its own.
    return inside(row, column) ? cells_[cellIndex(row, column)] : U' ';
}

void ScreenPicture::set(int row, int column, char32_t c) {
    if (inside(row, column)) cells_[cellIndex(row, column)] = c;
}

std::string ScreenPicture::text(int row, int column, int length) const {
    std::string out;
    for (int c = column; c < column + length; ++c) {
        const char32_t ch = at(row, c);
        // One byte for each cell keeps the length equal to the one asked for; readBoard relies on
        // that when it indexes the panel's two characters.
        out += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return out;
}

ScreenPicture ScreenPicture::fromLines(const std::vector<std::string>& lines) {
    ScreenPicture picture;
    int row = 1;
    for (const std::string& line : lines) {
        std::size_t at = 0;
        for (int column = 1; at < line.size() && column <= kBoardColumns; ++column)
            picture.set(row, column, decodeUtf8(line, at));
        if (++row > kBoardRows) break;
    }
    return picture;
}

char letterOf(int number) {
    // Needs a number from 1 to 75: 15 gives index 0 and 16 gives 1, while 76 would index past the
    // five letters.
    return kLetters[static_cast<std::size_t>((number - 1) / 15)];
}

BoardReading readBoard(const ScreenPicture& picture) {
    BoardReading reading;
    // The letters stand in row 2 at columns 4, 9, 14, 19 and 24. A mismatch returns the defaults,
    // so the other fields say nothing unless boardShown is true.
    for (std::size_t c = 0; c < kLetters.size(); ++c)
        if (picture.at(2, 4 + 5 * static_cast<int>(c)) != static_cast<char32_t>(kLetters[c])) return reading;
    for (int n = 1; n <= 75; ++n)
        if (picture.text(rowOf(n), fieldColumnOf(n), 2) != twoDigits(n)) return reading;
    reading.boardShown = true;

    bool anyBracket = false;
    for (int n = 1; n <= 75; ++n) {
        const int row = rowOf(n);
        const int field = fieldColumnOf(n);
        const bool open = picture.at(row, field - 1) == U'[';
        const bool close = picture.at(row, field + 2) == U']';
        if (open && close) reading.bracketed.set(static_cast<std::size_t>(n));
        // A lone bracket is no call, but it still keeps the board from counting as fresh.
        anyBracket = anyBracket || open || close;
    }

    // The panel: a letter at row 11, column 31, and a number of that letter's column in columns 35-36.
    const std::string number = picture.text(11, 35, 2);
    const char32_t letter = picture.at(11, 31);
    int value = 0;
    // Only the tens may be blank: " 7" is 7, while "7 " is no number.
    bool digits =
        number[1] >= '0' && number[1] <= '9' && (number[0] == ' ' || (number[0] >= '0' && number[0] <= '9'));
    if (digits) value = (number[0] == ' ' ? 0 : (number[0] - '0') * 10) + (number[1] - '0');
    if (digits && value >= 1 && value <= 75 && letter == static_cast<char32_t>(letterOf(value)))
        reading.panelPick = value;

    reading.fresh = !anyBracket && picture.text(9, 29, 9) == "NUMBER  1";
    reading.askingAnother = picture.text(22, 1, 26) == " PLAY ANOTHER GAME (Y/N)? ";
    return reading;
}

void BoardTracker::startGame() {
    ++state_.game;
    state_.calls.clear();
    state_.latest.reset();
    // With this empty, every number bracketed on the new board counts as added in update.
    called_.reset();
}

bool BoardTracker::update(const BoardReading& reading, bool settled) {
    if (!reading.boardShown) return false;
    if (reading.askingAnother) {
        // The board stays up under the question; an answer "yes" brings the next game's board,
        // which may look just like this one when nothing was called.
        anotherAsked_ = true;
        return false;
    }
    bool changed = false;
    const bool callsGone = (called_ & ~reading.bracketed).any();
    // With 5 and 33 called, a picture that brackets only 5 may be half drawn. Unsettled, it is
    // passed over whole, new brackets included; settled, it starts a game whose one call is 5.
    if (callsGone && !settled && !reading.fresh) return false;
    // A fresh board alone is not enough: without calls or the question before it, it is still the
    // same game, and counting it would raise the number with every picture.
    if (state_.game == 0 || (reading.fresh && (!state_.calls.empty() || anotherAsked_)) || callsGone) {
        startGame();
        changed = true;
    }
    // Cleared only here, so a picture passed over above does not lose the memory of the question.
    anotherAsked_ = false;

    const std::bitset<76> added = reading.bracketed & ~called_;
    if (added.none()) return changed;
    // Several new calls at once (output read in one piece): the one the panel names came last.
    const int last = reading.panelPick && added.test(static_cast<std::size_t>(*reading.panelPick))
                         ? *reading.panelPick
                         : 0;
    // The rest go in by rising number, as their true order cannot be seen: 7, 12 and 40 with the
    // panel on 12 become 7, 40, 12.
    for (int n = 1; n <= 75; ++n)
        if (added.test(static_cast<std::size_t>(n)) && n != last) state_.calls.push_back(n);
    if (last != 0) state_.calls.push_back(last);
    called_ |= added;
    state_.latest = state_.calls.back();
    return true;
}

std::string stateJson(const HallState& state) {
    std::string json = "{\"game\":" + std::to_string(state.game) + ",\"calls\":[";
    for (std::size_t i = 0; i < state.calls.size(); ++i) {
        if (i > 0) json += ',';
        json += std::to_string(state.calls[i]);
    }
    json += "],\"latest\":";
    json += state.latest ? std::to_string(*state.latest) : "null";
    json += '}';
    return json;
}

}  // namespace hall
