// Key "2" on the board: the letter and number entries, the verdict in the panel, and the way back
// to the menu or to the end of the game.
#include <set>
#include <string>
#include <vector>

#include "board/BoardTesting.h"
#include "console/Keys.h"

namespace {

using boardtest::kFreshBoard;

class WinnerVerification : public boardtest::BoardFixture {
   protected:
    // Key "2", then each letter entry and each number entry with Enter.
    bool verify(const std::vector<std::string>& letters, const std::vector<std::string>& numbers) {
        h.terminal.key("2");
        for (const std::string& l : letters) h.terminal.typeLine(l);
        for (const std::string& n : numbers) h.terminal.typeLine(n);
        return resume();
    }
    std::string panelTop() const { return at(8, 29, 9); }
    std::string panelBottom() const { return at(9, 29, 9); }
    std::string letterField() const { return at(11, 31, 1); }
    std::string numberField() const { return at(11, 35, 2); }
};

const std::string kMoreWinners = " ARE THERE ANY MORE WINNERS  (Y/N)?";

// A question on row 22 alone, with the panel still showing the number verified last.
void expectQuestionBesideVerified(const Screen& asking, const std::string& question,
                                  const std::string& letter, const std::string& number) {
    EXPECT_EQ(rowText(asking, 21), "");
    EXPECT_EQ(rowText(asking, 22), question);
    EXPECT_EQ(rowText(asking, 23), "");
    EXPECT_EQ(textAt(asking, 8, 29, 9), " PICKING ");
    EXPECT_EQ(textAt(asking, 9, 29, 9), "NUMBER  2");
    EXPECT_EQ(textAt(asking, 11, 31, 1), letter);
    EXPECT_EQ(textAt(asking, 11, 35, 2), number);
}

// One number checked: what is called first, what is typed, and what the panel and row 23 show
// while the more-winners question waits.
struct VerifyCase {
    const char* name;
    std::set<int> called;
    std::vector<std::string> letters;  // every entry but the last is refused
    std::vector<std::string> numbers;  // likewise
    const char* letterShown;
    const char* numberShown;
    const char* verdict;
    const char* row23;
    int bells;
};

const VerifyCase kVerifyCases[] = {
    {"LowerCaseLetterShownAsTyped", {40}, {"b"}, {"40"}, "b", "40", "   O.K.  ", "? 40", 0},
    {"LetterPlaysNoPart", {40}, {"B"}, {"40"}, "B", "40", "   O.K.  ", "? 40", 0},
    {"OtherLetterWordAndEmptyRefused", {40}, {"X", "BI", "", "o"}, {"40"}, "o", "40", "   O.K.  ", "? 40", 3},
    {"ZeroNegativeAnd77Refused", {40}, {"G"}, {"0", "-5", "77", "40"}, "G", "40", "   O.K.  ", "? 40", 3},
    {"RefusedNumberWipedFromRow23", {5}, {"B"}, {"77", "5"}, "B", " 5", "   O.K.  ", "? 5", 1},
    {"TabMakesTheLetterAnother", {40}, {"B\t", "B"}, {"40"}, "B", "40", "   O.K.  ", "? 40", 1},
    {"TabInTheNumberIsABlank", {12}, {"B"}, {"1\t2"}, "B", "12", "   O.K.  ", "? 1 2", 0},
    {"CalledSeventyFive", {75}, {"O"}, {"75"}, "O", "75", "   O.K.  ", "? 75", 0},
    {"SeventySixNeverCalled", {75}, {"O"}, {"76"}, "O", "76", "INCORRECT", "? 76", 1},
    {"PointFourShowsZeroNotCalled", {1}, {"B"}, {"0.4"}, "B", " 0", "INCORRECT", "? 0.4", 1},
    {"SeventySixPointSevenShows77NotCalled", {75}, {"O"}, {"76.7"}, "O", "77", "INCORRECT", "? 76.7", 1},
    {"TwoAndAHalfShows3LooksUp2", {2}, {"B"}, {"2.5"}, "B", " 3", "   O.K.  ", "? 2.5", 0},
    {"TwoAndAHalfIsNot3", {3}, {"B"}, {"2.5"}, "B", " 3", "INCORRECT", "? 2.5", 1},
    {"ThreeAndAHalfShows4LooksUp4", {4}, {"B"}, {"3.5"}, "B", " 4", "   O.K.  ", "? 3.5", 0},
    {"SeventyFourAndAHalfShows75LooksUp74", {74}, {"O"}, {"74.5"}, "O", "75", "   O.K.  ", "? 74.5", 0},
    {"SeventyFourAndAHalfIsNot75", {75}, {"O"}, {"74.5"}, "O", "75", "INCORRECT", "? 74.5", 1},
    {"SeventyFiveAndAHalfShows76NotCalled", {75}, {"O"}, {"75.5"}, "O", "76", "INCORRECT", "? 75.5", 1},
    {"UncalledNumber", {40}, {"N"}, {"41"}, "N", "41", "INCORRECT", "? 41", 1},
};

// What gtest shows of a case beside its name: what is typed, e.g. letters "B" then numbers "77" "5".
void PrintTo(const VerifyCase& c, std::ostream* out) {
    *out << "letters";
    for (const std::string& l : c.letters) *out << " \"" << l << '"';
    *out << " then numbers";
    for (const std::string& n : c.numbers) *out << " \"" << n << '"';
}

class VerifyEntries : public WinnerVerification, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyEntries, PanelAndRowsWhileTheMoreWinnersQuestionWaits) {
    const VerifyCase& c = GetParam();
    for (int n : c.called) call(n);
    const auto marks = h.program.game.callMarks;
    const int bellsBefore = h.terminal.bells();

    EXPECT_FALSE(verify(c.letters, c.numbers));
    EXPECT_EQ(panelTop(), "  NUMBER ");
    EXPECT_EQ(panelBottom(), c.verdict);
    EXPECT_EQ(letterField(), c.letterShown);
    EXPECT_EQ(numberField(), c.numberShown);
    EXPECT_EQ(h.terminal.bells() - bellsBefore, c.bells);
    EXPECT_EQ(row(20), kFreshBoard[19]);
    EXPECT_EQ(row(21), "");
    EXPECT_EQ(row(22), kMoreWinners);
    EXPECT_EQ(row(23), c.row23);
    EXPECT_EQ(row(24), "");
    EXPECT_EQ(h.program.game.callMarks, marks);
    EXPECT_EQ(h.program.game.callCount, static_cast<int>(c.called.size()));
    EXPECT_TRUE(h.terminal.scriptDone());
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyEntries, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The prompts on rows 21 to 23 as each entry waits: the menu rows give way, row 20 stays, a refused
// letter or number brings its prompt back on a cleared row 23.
TEST_F(WinnerVerification, PromptsOfTheLetterAndNumberEntries) {
    h.terminal.key("2");
    h.terminal.snapshot();  // letter entry
    h.terminal.typeLine("BI");
    h.terminal.snapshot();  // letter entry again
    h.terminal.typeLine("i");
    h.terminal.snapshot();  // number entry
    h.terminal.typeLine("99");
    h.terminal.snapshot();  // number entry again
    EXPECT_FALSE(resume());
    const auto& shots = h.terminal.snapshots();
    ASSERT_EQ(shots.size(), 4u);

    const std::vector<std::string> letterRows = {
        "----------------------------------------",
        "  TYPE THE LETTER OF THE NUMBER",
        "  AND PRESS ENTER:",
        "? ",
    };
    const std::vector<std::string> numberRows = {
        "----------------------------------------",
        " ENTER THE NUMBER TO BE VERIFIED",
        "  AND PRESS ENTER:",
        "? ",
    };
    auto rows20to23 = [](const Screen& s) {
        return std::vector<std::string>{rowText(s, 20), rowText(s, 21), rowText(s, 22), textAt(s, 23, 1, 2)};
    };
    EXPECT_EQ(rows20to23(shots[0]), letterRows);
    EXPECT_EQ(rowText(shots[0], 23), "?");
    EXPECT_EQ(rows20to23(shots[1]), letterRows);
    EXPECT_EQ(rowText(shots[1], 23), "?");  // "BI" is gone
    EXPECT_EQ(rows20to23(shots[2]), numberRows);
    EXPECT_EQ(rowText(shots[2], 23), "?");
    EXPECT_EQ(rows20to23(shots[3]), numberRows);
    EXPECT_EQ(rowText(shots[3], 23), "?");  // the refused entry is wiped

    // The panel while the entries wait: the title, then the placeholders or the typed letter.
    for (const Screen& shot : shots) {
        EXPECT_EQ(textAt(shot, 8, 28, 11), "│VERIFYING│");
        EXPECT_EQ(textAt(shot, 9, 28, 11), "│  NUMBER │");
        EXPECT_EQ(textAt(shot, 11, 35, 2), "XX");
    }
    EXPECT_EQ(textAt(shots[1], 11, 31, 1), "X");
    EXPECT_EQ(textAt(shots[2], 11, 31, 1), "i");
    EXPECT_EQ(shots[0].cursorRow, 23);
    EXPECT_EQ(shots[0].cursorCol, 3);
    EXPECT_EQ(shots[2].cursorRow, 23);
    EXPECT_EQ(shots[2].cursorCol, 3);
    EXPECT_EQ(h.terminal.bells(), 2);
}

// Before any call every number is "INCORRECT", each with its beep; "n" and "y" then bring back
// the panel with ordinal 1 and the menu.
TEST_F(WinnerVerification, BeforeAnyCallEveryNumberIsIncorrect) {
    h.terminal.key("2");
    for (int n = 1; n <= 75; ++n) {
        if (n > 1) h.terminal.key("y");
        h.terminal.typeLine("N");
        h.terminal.typeLine(std::to_string(n));
        h.terminal.snapshot();
    }
    h.terminal.key("n");
    h.terminal.key("y");
    EXPECT_FALSE(resume());
    const auto& shots = h.terminal.snapshots();
    ASSERT_EQ(shots.size(), 75u);
    for (int n = 1; n <= 75; ++n) {
        SCOPED_TRACE(n);
        const Screen& s = shots[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(textAt(s, 9, 29, 9), "INCORRECT");
        EXPECT_EQ(textAt(s, 11, 35, 2), boardtest::twoDigits(n));
    }
    EXPECT_EQ(h.terminal.bells(), 75);
    EXPECT_EQ(at(8, 29, 9), " PICKING ");
    EXPECT_EQ(at(9, 29, 9), "NUMBER  1");
}

// "y" to more winners starts the next number afresh.
TEST_F(WinnerVerification, MoreWinnersStartsAgainWithThePlaceholders) {
    call(40);
    h.terminal.key("2");
    h.terminal.typeLine("N");
    h.terminal.typeLine("40");
    h.terminal.key("y");
    EXPECT_FALSE(resume());
    EXPECT_EQ(at(8, 29, 9), "VERIFYING");
    EXPECT_EQ(at(9, 29, 9), "  NUMBER ");
    EXPECT_EQ(letterField(), "X");
    EXPECT_EQ(numberField(), "XX");
    EXPECT_EQ(row(21), "  TYPE THE LETTER OF THE NUMBER");
    EXPECT_EQ(row(22), "  AND PRESS ENTER:");
    EXPECT_EQ(row(23), "?");
    EXPECT_EQ(h.terminal.bells(), 0);
}

// "n", then "y": the whole screen as the menu wait finds it. Other keys at either question beep
// and the question stays.
TEST_F(WinnerVerification, ContinuingTheGameRestoresThePanelAndTheMenu) {
    call(40);
    h.terminal.key("2");
    h.terminal.typeLine("g");
    h.terminal.typeLine("41");
    h.terminal.key("x");
    h.terminal.key(keys::extended(keys::F1));
    h.terminal.key("n");
    h.terminal.snapshot();  // the continue question
    h.terminal.key("\r");
    h.terminal.key("Y");
    EXPECT_FALSE(resume());

    std::vector<std::string> rows = kFreshBoard;
    rows[7] = "║  5 │ 20 │ 35 │ 50 │ 65 ║ │ PICKING │";
    rows[8] = "║  6 │ 21 │ 36 │ 51 │ 66 ║ │NUMBER  2│";
    rows[10] = "║  8 │ 23 │ 38 │ 53 │ 68 ║ │  - │ -- │";
    rows[12] = "║ 10 │ 25 │[40]│ 55 │ 70 ║";
    EXPECT_EQ(screenRows(screen()), expectRows(rows));
    EXPECT_EQ(screen().cursorRow, 16);
    EXPECT_EQ(screen().cursorCol, 35);
    EXPECT_EQ(h.terminal.bells(), 1 + 3);  // INCORRECT, then three wrong keys

    ASSERT_EQ(h.terminal.snapshots().size(), 1u);
    expectQuestionBesideVerified(h.terminal.snapshots()[0], " CONTINUE THE GAME (Y/N)?", "g", "41");
}

// "n", then "n": the end-of-game question, with the verified letter and number still in the panel.
TEST_F(WinnerVerification, StoppingTheGameLeadsToPlayAnother) {
    call(40);
    h.terminal.key("2");
    h.terminal.typeLine("g");
    h.terminal.typeLine("40");
    h.terminal.key("n");
    h.terminal.key("N");
    h.terminal.snapshot();  // the end-of-game question
    h.terminal.key("Y");
    EXPECT_FALSE(resume());
    ASSERT_EQ(h.terminal.snapshots().size(), 1u);
    expectQuestionBesideVerified(h.terminal.snapshots()[0], " PLAY ANOTHER GAME (Y/N)?", "g", "40");
    EXPECT_EQ(h.terminal.bells(), 0);

    // "Y" there: a new game on a clean board.
    EXPECT_EQ(screenRows(screen()), expectRows(kFreshBoard));
    EXPECT_EQ(h.program.game.callCount, 0);
}

// Verification takes nothing from the calls or the random sequence: after it the game goes on to
// the last uncalled number with the ordinal where it stood.
TEST_F(WinnerVerification, CallingGoesOnAfterAVerification) {
    for (int k = 1; k <= 74; ++k) ASSERT_FALSE(press({"1"}));
    int missing = 0;
    for (int n = 1; n <= 75; ++n)
        if (!h.program.game.isCalled(n)) missing = n;
    ASSERT_NE(missing, 0);
    const auto marks = h.program.game.callMarks;
    const auto state = h.random.state();

    h.terminal.key("2");
    h.terminal.typeLine("B");
    h.terminal.typeLine(std::to_string(missing));
    h.terminal.snapshot();
    EXPECT_FALSE(press({"n", "y"}));
    ASSERT_EQ(h.terminal.snapshots().size(), 1u);
    EXPECT_EQ(textAt(h.terminal.snapshots()[0], 9, 29, 9), "INCORRECT");
    EXPECT_EQ(h.program.game.callMarks, marks);
    EXPECT_EQ(h.random.state(), state);
    EXPECT_EQ(at(9, 36, 2), "75");

    EXPECT_FALSE(press({"1"}));
    EXPECT_EQ(h.program.game.pickedNumber, missing);
    EXPECT_EQ(at(9, 36, 2), "76");
    EXPECT_EQ(numberField(), boardtest::twoDigits(missing));
}

// A run through calls and verifications waits for each menu key at the same depth of control.
TEST(WinnerVerificationRun, MenuWaitsDoNotNest) {
    ProgramHarness h;
    h.toBoard();                // keys 0 to 3
    h.terminal.key("1");        // 4
    h.terminal.key("2");        // 5
    h.terminal.typeLine("B");   // 6, 7
    h.terminal.typeLine("9");   // 8, 9
    h.terminal.key("n");        // 10
    h.terminal.key("y");        // 11
    h.terminal.key("1");        // 12
    h.terminal.key("2");        // 13
    h.terminal.typeLine("O");   // 14, 15
    h.terminal.typeLine("70");  // 16 to 18
    h.terminal.key("n");        // 19
    h.terminal.key("y");        // 20
    h.terminal.key("1");        // 21
    EXPECT_FALSE(h.run());
    const auto& depths = h.terminal.keyDepths();
    ASSERT_EQ(depths.size(), 23u);  // and the wait where the keys ran out
    for (std::size_t i : {5u, 12u, 13u, 21u, 22u}) EXPECT_EQ(depths[i], depths[4]) << "key " << i;
    // The questions inside the dialogue wait at one depth too, the same each time round.
    EXPECT_EQ(depths[19], depths[10]);
    EXPECT_EQ(depths[20], depths[11]);
    EXPECT_EQ(h.program.game.callCount, 3);
}

}  // namespace
