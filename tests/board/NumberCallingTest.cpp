// Key "1" on the board: random uncalled numbers, their brackets, the panel and the exhausted game.
#include <algorithm>
#include <set>

#include "board/BoardTesting.h"
#include "cp437/Cp437.h"

namespace {

using boardtest::bracketPlace;
using boardtest::kFreshBoard;

// The board's 75 number rows (columns 1 to 26, without the panel) as code page 437 bytes, with
// brackets drawn around the given numbers.
std::vector<std::string> numberColumns(const std::set<int>& bracketed) {
    std::vector<std::string> rows;
    for (int r = 4; r <= 18; ++r)
        rows.push_back(cp437::fromUtf8(kFreshBoard[static_cast<std::size_t>(r - 1)]).substr(0, 26));
    for (int n : bracketed) {
        const auto place = bracketPlace(n);
        rows[static_cast<std::size_t>(place.row - 4)][static_cast<std::size_t>(place.open - 1)] = '[';
        rows[static_cast<std::size_t>(place.row - 4)][static_cast<std::size_t>(place.close - 1)] = ']';
    }
    return rows;
}
std::vector<std::string> numberColumns(const Screen& screen) {
    std::vector<std::string> rows;
    for (int r = 4; r <= 18; ++r) rows.push_back(screen.rowText(r).substr(0, 26));
    return rows;
}

// How many cells of the board (rows 1 to 19) hold `c`.
int countOnBoard(const Screen& screen, char c) {
    int n = 0;
    for (int r = 1; r <= 19; ++r) n += static_cast<int>(std::ranges::count(screen.rowText(r), c));
    return n;
}

class NumberCalling : public boardtest::BoardFixture {};

TEST(NumberCallingRun, FirstCallOfARunAtNoonCalls42) {
    // Seeded at 12:00:00.00 the source gives 9236419 / 2^24 first: floor(41.29...) + 1 = 42.
    ProgramHarness h;
    h.toBoard();
    h.terminal.key("1");
    EXPECT_FALSE(h.run());

    std::vector<std::string> rows = kFreshBoard;
    rows[8] = "║  6 │ 21 │ 36 │ 51 │ 66 ║ │NUMBER  2│";
    rows[10] = "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  N │ 42 │";
    rows[14] = "║ 12 │ 27 │[42]│ 57 │ 72 ║ choice from";
    EXPECT_EQ(screenRows(h.screen()), expectRows(rows));
    EXPECT_EQ(h.program.game.callCount, 1);
    EXPECT_EQ(h.program.game.pickedNumber, 42);
    EXPECT_EQ(h.program.game.pickedLetter, "N");
    EXPECT_EQ(h.screen().cursorRow, 16);
    EXPECT_EQ(h.screen().cursorCol, 35);
    EXPECT_EQ(h.terminal.bells(), 0);
}

TEST_F(NumberCalling, NumbersAtTheColumnBordersGetTheirLetterRowAndBrackets) {
    struct Case {
        int number;
        const char* letter;
        int row;
        int open;
        const char* cells;  // from the "[" to the "]"
    };
    const Case cases[] = {
        {1, "B", 4, 2, "[ 1]"},    {15, "B", 18, 2, "[15]"},  {16, "I", 4, 7, "[16]"},
        {30, "I", 18, 7, "[30]"},  {31, "N", 4, 12, "[31]"},  {45, "N", 18, 12, "[45]"},
        {46, "G", 4, 17, "[46]"},  {60, "G", 18, 17, "[60]"}, {61, "O", 4, 22, "[61]"},
        {75, "O", 18, 22, "[75]"},
    };
    std::set<int> called;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        call(c.number);
        called.insert(c.number);
        EXPECT_EQ(at(c.row, c.open, 4), c.cells);
        EXPECT_EQ(at(11, 31, 1), c.letter);
        EXPECT_EQ(at(11, 35, 2), std::string(c.cells).substr(1, 2));
        // Only the two bracket cells changed on the board.
        EXPECT_EQ(numberColumns(screen()), numberColumns(called));
    }
    EXPECT_EQ(h.program.game.callCount, 10);
    EXPECT_EQ(at(9, 36, 2), "11");
}

// The draw is the whole part of r * 75 taken exactly: where r * 75 lies just below a whole number,
// a product rounded to single precision would reach that number and call the next one up.
TEST_F(NumberCalling, DrawsJustBelowAWholeProductCallTheLowerNumber) {
    struct Case {
        std::uint32_t drawnState;  // r = drawnState / 2^24
        int number;
    };
    const Case cases[] = {{4250228, 19}, {13645469, 61}, {16553519, 74}, {16777215, 75}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        ASSERT_FALSE(press({"E", "Y"}));  // a new game, so that no number is called yet
        h.random.setState(boardtest::stateBefore(c.drawnState));
        ASSERT_FALSE(press({"1"}));
        EXPECT_EQ(h.random.state(), c.drawnState);
        EXPECT_EQ(h.program.game.pickedNumber, c.number);
        EXPECT_EQ(h.program.game.callCount, 1);
    }
}

// A whole game, call by call, against a second source with the same state: every draw attempt
// takes one value, a called number is drawn past, and each call brackets a new number.
TEST_F(NumberCalling, AWholeGameCallsEveryNumberOnceFromTheSharedSequence) {
    constexpr std::uint32_t kStart = 0x123456;
    h.random.setState(kStart);
    FixedClock clock;
    RandomSource reference{clock};
    reference.setState(kStart);

    std::set<int> called;
    int rejected = 0;
    for (int k = 1; k <= 75; ++k) {
        SCOPED_TRACE(k);
        int expected = boardtest::drawNumber(reference);
        for (; called.contains(expected); expected = boardtest::drawNumber(reference)) ++rejected;
        called.insert(expected);

        ASSERT_FALSE(press({"1"}));
        EXPECT_EQ(h.random.state(), reference.state());
        EXPECT_EQ(h.program.game.pickedNumber, expected);
        EXPECT_EQ(h.program.game.callCount, k);
        const auto place = bracketPlace(expected);
        EXPECT_EQ(at(place.row, place.open, 1), "[");
        EXPECT_EQ(at(place.row, place.close, 1), "]");
        EXPECT_EQ(numberColumns(screen()), numberColumns(called));
        EXPECT_EQ(at(9, 36, 2), boardtest::twoDigits(k + 1));
    }
    EXPECT_GT(rejected, 0);  // the game did draw already called numbers and passed them by
    EXPECT_EQ(called.size(), 75u);
    for (int n = 1; n <= 75; ++n) {
        EXPECT_TRUE(h.program.game.isCalled(n)) << n;
        const auto place = bracketPlace(n);
        EXPECT_EQ(at(place.row, place.open, 1), "[") << n;
        EXPECT_EQ(at(place.row, place.close, 1), "]") << n;
    }
    EXPECT_NE(h.program.game.callMarks[0], 'X');
    EXPECT_EQ(at(9, 29, 9), "NUMBER 76");
    EXPECT_EQ(h.terminal.bells(), 0);

    // All called: the placeholders and the message, nothing else, and no random value taken.
    const Screen full = screen();
    for (int again = 1; again <= 2; ++again) {
        SCOPED_TRACE(again);
        ASSERT_FALSE(press({"1"}));
        EXPECT_EQ(row(23), "ALL NUMBERS HAVE BEEN CALLED");
        EXPECT_EQ(row(11), "║[ 8]│[23]│[38]│[53]│[68]║ │  X │ XX │");
        for (int r = 1; r <= 22; ++r)
            if (r != 11) {
                EXPECT_EQ(row(r), rowText(full, r)) << "row " << r;
            }
        EXPECT_EQ(at(9, 36, 2), "76");
        EXPECT_EQ(h.random.state(), reference.state());
        EXPECT_EQ(h.program.game.callCount, 75);
        EXPECT_EQ(screen().cursorRow, 16);
        EXPECT_EQ(screen().cursorCol, 35);
        EXPECT_EQ(h.terminal.bells(), 0);
    }

    // A new game forgets the calls and the brackets, and numbers can be called again.
    ASSERT_FALSE(press({"E", "Y"}));
    EXPECT_EQ(screenRows(screen()), expectRows(kFreshBoard));
    EXPECT_EQ(h.program.game.callCount, 0);
    ASSERT_FALSE(press({"1"}));
    EXPECT_EQ(h.program.game.callCount, 1);
    EXPECT_EQ(countOnBoard(screen(), '['), 1);
    EXPECT_EQ(at(9, 36, 2), " 2");
    reference.nextRandom();
    EXPECT_EQ(h.random.state(), reference.state());
}

}  // namespace
