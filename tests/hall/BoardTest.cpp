// The board read off pictures of the caller's screen, the game the pictures add up to, the state
// as JSON and the page drawn from it.
#include <gtest/gtest.h>

#include "Board.h"
#include "Page.h"
#include "harness/Patterns.h"
#include "support/BoardRows.h"

namespace hall {
namespace {

// The fresh board with brackets around `called` and the panel showing `letter` and `number`.
std::vector<std::string> boardWith(const std::vector<int>& called, const std::string& panelLetter = "X",
                                   const std::string& panelNumber = "XX", const std::string& ordinal = " 1") {
    std::vector<std::string> rows = kFreshBoardRows;
    auto replaceAt = [](std::string& row, int column, const std::string& text) {
        // Columns count cells; the box-drawing characters take three bytes each.
        std::size_t at = 0;
        for (int c = 1; c < column; ++c) {
            at += (static_cast<unsigned char>(row[at]) >= 0xE0) ? 3 : 1;
        }
        for (const char ch : text) {
            const std::size_t width = static_cast<unsigned char>(row[at]) >= 0xE0 ? 3 : 1;
            row.replace(at, width, 1, ch);
            ++at;
        }
    };
    for (const int n : called) {
        std::string& row = rows[static_cast<std::size_t>((n - 1) % 15 + 3)];
        replaceAt(row, 2 + 5 * ((n - 1) / 15), "[");
        replaceAt(row, 5 + 5 * ((n - 1) / 15), "]");
    }
    replaceAt(rows[10], 31, panelLetter);
    replaceAt(rows[10], 35, panelNumber);
    replaceAt(rows[8], 36, ordinal);
    return rows;
}

BoardReading read(const std::vector<std::string>& rows) {
    return readBoard(ScreenPicture::fromLines(rows));
}

TEST(ReadBoard, FindsTheBracketsThePanelAndAFreshBoard) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        bool shown;
        std::vector<int> bracketed;
        std::optional<int> panel;
        bool fresh;
    };
    std::vector<std::string> smallScreen = {"The terminal is too small", "", "40 x 25 needed"};
    std::vector<std::string> coveredDigit = kFreshBoardRows;
    coveredDigit[17].replace(coveredDigit[17].find("75"), 2, "  ");
    std::vector<std::string> asking = boardWith({12});
    asking[21] = " PLAY ANOTHER GAME (Y/N)? ";
    const std::vector<Case> cases = {
        {"a fresh board", kFreshBoardRows, true, {}, std::nullopt, true},
        {"the column borders",
         boardWith({1, 15, 16, 30, 31, 45, 46, 60, 61, 75}, "O", "75", "11"),
         true,
         {1, 15, 16, 30, 31, 45, 46, 60, 61, 75},
         75,
         false},
        {"a one-digit call", boardWith({7}, "B", " 7", " 2"), true, {7}, 7, false},
        {"a panel letter of another column",
         boardWith({33}, "B", "33", " 2"),
         true,
         {33},
         std::nullopt,
         false},
        {"a lower-case letter of a verification",
         boardWith({33}, "n", "33", " 2"),
         true,
         {33},
         std::nullopt,
         false},
        {"placeholders", boardWith({33}, "X", "XX", " 2"), true, {33}, std::nullopt, false},
        {"a bracket on one side only",
         [] {
             auto rows = boardWith({33});
             rows[5].replace(rows[5].find("[33]"), 4, "[33 ");
             return rows;
         }(),
         true,
         {},
         std::nullopt,
         false},
        {"no board", smallScreen, false, {}, std::nullopt, false},
        {"a digit missing", coveredDigit, false, {}, std::nullopt, false},
        {"an empty screen", {}, false, {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoardReading reading = read(c.rows);
        EXPECT_EQ(reading.boardShown, c.shown);
        if (!c.shown) continue;
        std::vector<int> bracketed;
        for (int n = 1; n <= 75; ++n)
            if (reading.bracketed.test(static_cast<std::size_t>(n))) bracketed.push_back(n);
        EXPECT_EQ(bracketed, c.bracketed);
        EXPECT_EQ(reading.panelPick, c.panel);
        EXPECT_EQ(reading.fresh, c.fresh);
    }
    EXPECT_TRUE(read(asking).askingAnother);
    EXPECT_FALSE(read(boardWith({12})).askingAnother);
}

TEST(BoardTracker, KeepsTheCallsInTheOrderTheyCameAndCountsTheGames) {
    struct Picture {
        std::vector<std::string> rows;
        bool changes;
        HallState after;
    };
    std::vector<std::string> asking = kFreshBoardRows;
    asking[21] = " PLAY ANOTHER GAME (Y/N)? ";
    std::vector<std::string> askingWithCalls = boardWith({61}, "O", "61", " 2");
    askingWithCalls[21] = " PLAY ANOTHER GAME (Y/N)? ";
    const std::vector<std::string> noBoard = {"callora"};
    const std::vector<Picture> pictures = {
        {noBoard, false, {0, {}, std::nullopt}},
        {kFreshBoardRows, true, {1, {}, std::nullopt}},
        // The first board of a run is drawn twice: still game 1.
        {kFreshBoardRows, false, {1, {}, std::nullopt}},
        {boardWith({42}, "N", "42", " 2"), true, {1, {42}, 42}},
        {boardWith({42}, "N", "42", " 2"), false, {1, {42}, 42}},
        {boardWith({42, 39}, "N", "39", " 3"), true, {1, {42, 39}, 39}},
        // A verification shows another number in the panel: no call.
        {boardWith({42, 39}, "O", "75", " 3"), false, {1, {42, 39}, 39}},
        // Two calls read at once: the panel's number came last.
        {boardWith({42, 39, 7, 30}, "B", " 7", " 5"), true, {1, {42, 39, 30, 7}, 7}},
        // A screen that is not the board (the terminal too small) changes nothing.
        {noBoard, false, {1, {42, 39, 30, 7}, 7}},
        {boardWith({42, 39, 7, 30}, "B", " 7", " 5"), false, {1, {42, 39, 30, 7}, 7}},
        // Another game.
        {kFreshBoardRows, true, {2, {}, std::nullopt}},
        // A game ended with no call and another one started: the board looks the same.
        {asking, false, {2, {}, std::nullopt}},
        {kFreshBoardRows, true, {3, {}, std::nullopt}},
        {boardWith({5}, "B", " 5", " 2"), true, {3, {5}, 5}},
        // The next game's first call before its fresh board was ever seen: the calls that went away
        // say it is a new game.
        {boardWith({61}, "O", "61", " 2"), true, {4, {61}, 61}},
        // The question at the end of that game leaves its calls as they are.
        {askingWithCalls, false, {4, {61}, 61}},
    };
    BoardTracker tracker;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(tracker.update(read(pictures[i].rows)), pictures[i].changes);
        EXPECT_EQ(tracker.state(), pictures[i].after);
    }
}

TEST(StateJson, HasTheGameTheCallsAndTheLatest) {
    EXPECT_EQ(stateJson(HallState{}), R"({"game":0,"calls":[],"latest":null})");
    EXPECT_EQ(stateJson(HallState{2, {42, 7, 75}, 75}), R"({"game":2,"calls":[42,7,75],"latest":75})");
}

TEST(Page, CarriesTheStateInItsHtml) {
    const std::string page = renderPage(HallState{1, {42, 39, 7}, 7});
    std::vector<int> called;
    int numbers = 0;
    for (const auto& number : everyMatch(page, R"rx(data-number="(\d+)" data-called="(true|false)")rx")) {
        ++numbers;
        EXPECT_EQ(std::stoi(number[1]), numbers);
        if (number[2] == "true") called.push_back(numbers);
    }
    EXPECT_EQ(numbers, 75);
    EXPECT_EQ(called, (std::vector<int>{7, 39, 42}));
    EXPECT_NE(page.find(R"(<div id="latest" aria-live="polite">B 7</div>)"), std::string::npos);
    EXPECT_NE(page.find(R"(<b id="count">3</b>)"), std::string::npos);
    // Nothing is fetched from anywhere but the page's own event stream.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);

    const std::string none = renderPage(HallState{1, {}, std::nullopt});
    EXPECT_NE(none.find(R"(<div id="latest" aria-live="polite"></div>)"), std::string::npos);
    EXPECT_EQ(none.find("\" data-called=\"true\""), std::string::npos);
}

TEST(Page, EscapesWhatItPutsIntoHtml) {
    EXPECT_EQ(escapeHtml(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(escapeHtml("N 33"), "N 33");
}

}  // namespace
}  // namespace hall
