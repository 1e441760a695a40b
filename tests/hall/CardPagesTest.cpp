// The card pages: a card's marks and complete lines against the calls, its JSON, and the answers
// for numbers that name no card, for what is not a number and for a store that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CardCheck.h"
#include "CardPages.h"
#include "CardStore.h"

namespace {

// Rows 1 to 5: B 1-5, I 16-20, N 31 32 _ 34 35, G 46-50, O 61-65 read across, that is row r holds
// r, 15+r, 30+r, 45+r, 60+r.
CardNumbers sampleCard() {
    CardNumbers numbers{};
    std::size_t next = 0;
    for (int row = 1; row <= 5; ++row)
        for (int column = 0; column < 5; ++column)
            if (row != 3 || column != 2) numbers[next++] = 15 * column + row;
    return numbers;
}

std::vector<int> cellsOf(const std::vector<std::pair<int, int>>& cells) {
    std::vector<int> calls;
    for (const auto& [row, column] : cells)
        if (row != 3 || column != 2) calls.push_back(15 * column + row);
    return calls;
}

struct LineCase {
    const char* name;
    std::vector<int> calls;
    std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class CardLines : public testing::TestWithParam<LineCase> {};

TEST_P(CardLines, AreNamedWhenEveryCellIsCalledTheFreeSpaceCounting) {
    const LineCase& c = GetParam();
    const hall::CardCheck check = hall::checkCard(7, sampleCard(), c.calls);
    EXPECT_EQ(check.lines, c.lines);
    int marked = 0;
    for (const auto& row : check.called)
        for (const bool on : row) marked += on ? 1 : 0;
    EXPECT_EQ(check.calledCount, marked - 1) << "the free space is marked but not counted";
    EXPECT_TRUE(check.called[2][2]);
}

std::vector<int> allOf(int from, int to) {
    std::vector<int> calls;
    for (int n = from; n <= to; ++n) calls.push_back(n);
    return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardLines,
    testing::Values(
        LineCase{"Nothing", {}, {}},
        LineCase{"RowOne", cellsOf({{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}), {"row 1"}},
        LineCase{"RowThreeThroughTheFreeSpace", cellsOf({{3, 0}, {3, 1}, {3, 3}, {3, 4}}), {"row 3"}},
        LineCase{"ColumnG", cellsOf({{1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}}), {"column G"}},
        LineCase{"ColumnNThroughTheFreeSpace", cellsOf({{1, 2}, {2, 2}, {4, 2}, {5, 2}}), {"column N"}},
        LineCase{"DiagonalDown", cellsOf({{1, 0}, {2, 1}, {4, 3}, {5, 4}}), {"diagonal down"}},
        LineCase{"DiagonalUp", cellsOf({{5, 0}, {4, 1}, {2, 3}, {1, 4}}), {"diagonal up"}},
        LineCase{"Corners", cellsOf({{1, 0}, {1, 4}, {5, 0}, {5, 4}}), {"corners"}},
        LineCase{"FourCellsOfARowAreNoLine", cellsOf({{1, 0}, {1, 1}, {1, 2}, {1, 3}}), {}},
        LineCase{"NumbersOffTheCardChangeNothing", {6, 21, 36, 51, 66, 0, 76, -1}, {}},
        LineCase{"WholeCard",
                 allOf(1, 75),
                 {"row 1", "row 2", "row 3", "row 4", "row 5", "column B", "column I", "column N", "column G",
                  "column O", "diagonal down", "diagonal up", "corners", "full"}}),
    [](const testing::TestParamInfo<LineCase>& test) { return test.param.name; });

TEST(CardCheckJson, GivesTheGridRowByRowTheFreeSpaceNullAndCalled) {
    const hall::CardCheck check =
        hall::checkCard(12, sampleCard(), cellsOf({{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 0}}));
    EXPECT_EQ(
        hall::cardCheckJson(check),
        "{\"card\": 12, \"numbers\": [[1,16,31,46,61],[2,17,32,47,62],[3,18,null,48,63],[4,19,34,49,64],"
        "[5,20,35,50,65]], \"called\": [[true,true,true,true,true],[true,false,false,false,false],"
        "[false,false,true,false,false],[false,false,false,false,false],[false,false,false,false,false]], "
        "\"lines\": [\"row 1\"]}");
}

class CardAnswers : public testing::Test {
   protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "callora-card-pages-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        const StoredCards stored = CardStore(dir + "/cards.sqlite").store("test", {{sampleCard(), 1}}, {});
        ASSERT_EQ(stored.numbers, std::vector<long long>{1}) << stored.failure;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
    hall::CardGame game{3, cellsOf({{1, 0}, {2, 0}}), ""};
};

TEST_F(CardAnswers, EachRequestGetsItsStatus) {
    hall::CardPages pages(dir + "/cards.sqlite");
    struct Case {
        const char* path;
        const char* n;
        unsigned status;
        const char* says;
    };
    for (const Case& c :
         {Case{"/card/1", nullptr, 200, "<h1>Card 1</h1>"},
          Case{"/card/0001", nullptr, 200, "<h1>Card 1</h1>"},
          Case{"/card/1.json", nullptr, 200, "{\"card\": 1, "},
          Case{"/card/2", nullptr, 404, "There is no card 2."},
          Case{"/card/2.json", nullptr, 404, "There is no card 2."},
          Case{"/card/abc", nullptr, 400, "Not a card number"},
          Case{"/card/-1", nullptr, 400, "Not a card number"},
          Case{"/card/1.5", nullptr, 400, "Not a card number"},
          Case{"/card/", nullptr, 400, "Not a card number"},
          Case{"/card/99999999999999999999", nullptr, 400, "Not a card number"},
          Case{"/card", "17", 303, "See /card/17"}, Case{"/card", " 17 ", 303, "See /card/17"},
          Case{"/card", "seventeen", 400, "Not a card number"},
          Case{"/card", nullptr, 400, "Not a card number"}}) {
        const auto reply = pages.answer(c.path, c.n, game);
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ(reply->status, c.status) << c.path << " " << (c.n ? c.n : "");
        EXPECT_NE(reply->body.find(c.says), std::string::npos) << c.path << "\n" << reply->body;
        EXPECT_EQ(reply->log, "") << c.path;
    }
    EXPECT_FALSE(pages.answer("/", nullptr, game));
    EXPECT_FALSE(pages.answer("/cards", nullptr, game));
    EXPECT_FALSE(pages.answer("/state", nullptr, game));
}

TEST_F(CardAnswers, ThePageCarriesTheStateWithoutAScript) {
    hall::CardPages pages(dir + "/cards.sqlite");
    const std::string html = pages.answer("/card/1", nullptr, game)->body;
    EXPECT_NE(html.find("aria-label=\"B 1, called\">1</td>"), std::string::npos);
    EXPECT_NE(html.find("aria-label=\"B 2, called\">2</td>"), std::string::npos);
    EXPECT_NE(html.find("aria-label=\"I 16, not called\">16</td>"), std::string::npos);
    EXPECT_NE(html.find("<b id=\"count\">2</b> of its 24 numbers called"), std::string::npos);
    EXPECT_NE(html.find("Game 3: 2 numbers called"), std::string::npos);
    EXPECT_NE(html.find("<p id=\"none\">None yet</p>"), std::string::npos);
}

// A store that cannot be read: 503 and a line for the log, and the next request tries again.
TEST_F(CardAnswers, AStoreThatCannotBeReadGives503AndALogLine) {
    const std::string corrupt = dir + "/corrupt.sqlite";
    std::ofstream(corrupt, std::ios::binary) << std::string(4096, 'x');
    for (const std::string& path : {corrupt, dir + "/gone/cards.sqlite"}) {
        hall::CardPages pages(path);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto reply = pages.answer("/card/1", nullptr, game);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 503u);
            EXPECT_NE(reply->body.find("The card store cannot be read"), std::string::npos);
            EXPECT_NE(reply->log.find("card 1: cards database " + path + ": "), std::string::npos)
                << reply->log;
        }
    }
    // Made later, it is found.
    std::filesystem::create_directory(dir + "/gone");
    std::filesystem::copy_file(dir + "/cards.sqlite", dir + "/gone/cards.sqlite");
    hall::CardPages pages(dir + "/gone/cards.sqlite");
    EXPECT_EQ(pages.answer("/card/1.json", nullptr, game)->status, 200u);
}

}  // namespace
