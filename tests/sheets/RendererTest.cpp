// Card runs of both layouts, as the caller sends them, turned into PDF and read back: pages, the
// card numbers in order, and the box grid in the pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SheetRenderer.h"
#include "cards/CardReference.h"
#include "harness/Patterns.h"
#include "sheets/PdfTools.h"

namespace {

const PaperSize kA4 = *paperByName("a4");
const PaperSize kLetter = *paperByName("letter");

}  // namespace

void PrintTo(const PaperSize& paper, std::ostream* os) {
    *os << paper.name;
}

namespace {

// The numbers of each page in the order they appear; pages without any are left off the end.
std::vector<std::vector<int>> numbersByPage(const std::string& text) {
    std::vector<std::vector<int>> pages(1);
    for (const auto& item : everyMatch(text, "[0-9]+|\x0c")) {
        if (item[0] == "\x0c")
            pages.emplace_back();
        else
            pages.back().push_back(std::stoi(item[0]));
    }
    while (!pages.empty() && pages.back().empty()) pages.pop_back();
    return pages;
}

struct RunCase {
    int cards;
    bool boxed;
    std::uint32_t state;
    int pages;
};
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.cards << (c.boxed ? " boxed" : " plain");
}

class CardRunPdf : public testing::TestWithParam<RunCase> {};

TEST_P(CardRunPdf, HasThePagesOfTheStreamAndEveryNumberInOrder) {
    const RunCase& c = GetParam();
    const std::string stream = expectedRun(c.cards, c.boxed, c.state);
    const PdfFile pdf(renderPdf(stream, kA4));
    EXPECT_EQ(pdf.pages(), c.pages);
    EXPECT_EQ(pdf.pageSize(), "595.276 x 841.89");
    const std::vector<std::vector<int>> printed = numbersByPage(pdf.text());
    const std::vector<std::vector<int>> sent = numbersByPage(stream);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(c.pages));
    EXPECT_EQ(printed, sent);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CardRunPdf,
                         testing::Values(RunCase{2, true, 0x5A0000, 1}, RunCase{8, true, 0x000001, 1},
                                         RunCase{10, true, 0xABCDEF, 2}, RunCase{2, false, 0x5A0000, 1},
                                         RunCase{10, false, 0xABCDEF, 2}),
                         [](const testing::TestParamInfo<RunCase>& test) {
                             return std::to_string(test.param.cards) + (test.param.boxed ? "Boxed" : "Plain");
                         });

// The text of each page without blanks and line ends: the stream's characters other than line
// drawing and control bytes, or what pdftotext reads off the PDF's pages.
std::vector<std::string> textByPage(const std::string& text, bool stream) {
    std::vector<std::string> pages(1);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x0c)
            pages.emplace_back();
        else if (byte > 0x20 && byte != 0x7f && !(stream && byte >= 0xb0 && byte <= 0xdf))
            pages.back() += c;
    }
    while (!pages.empty() && pages.back().empty()) pages.pop_back();
    return pages;
}

TEST(CardRunText, EveryPageShowsAllItsTextTheLinesThatRecurIncluded) {
    // Six pages: from the third on, headings and rules stand where they stood on the page before.
    for (const bool boxed : {false, true}) {
        SCOPED_TRACE(boxed ? "box layout" : "plain layout");
        const std::string stream = expectedRun(42, boxed, 0x2468AC);
        const PdfFile pdf(renderPdf(stream, kA4));
        ASSERT_EQ(pdf.pages(), 6);
        EXPECT_EQ(textByPage(pdf.text(), false), textByPage(stream, true));
    }
}

// The first pair of a box run on page 1, looked at in pixels. Its lines are double width, so the
// character at index i of a card line covers columns 2i and 2i+1.
class BoxGrid : public testing::TestWithParam<PaperSize> {
   protected:
    void SetUp() override {
        const PaperSize& paper = GetParam();
        g = sheetGeometry(paper);
        const PdfFile pdf(renderPdf(expectedRun(2, true, 0x5A0000), paper));
        image = pdf.render(1, 144);
        ASSERT_GT(image.width, 0);
    }
    double left(int index) const { return g.left + 2 * index * g.cellWidth; }
    double centreX(int index) const { return g.left + (2 * index + 1) * g.cellWidth; }
    double top(int line) const { return g.top + line * g.lineHeight; }
    double centreY(int line) const { return g.top + (line + 0.5) * g.lineHeight; }
    bool dark(double x, double y) const { return image.at(x, y) < 128; }
    bool light(double x, double y) const { return image.at(x, y) > 200; }
    // The darkest pixel across the stroke at a point of its length.
    bool strokeAt(double x, double y, bool horizontal) const {
        const double step = 1 / image.pixelsPerPoint;
        for (double o = -g.stroke; o <= g.stroke; o += step)
            if (horizontal ? dark(x, y + o) : dark(x + o, y)) return true;
        return false;
    }
    // Where a stroke from `from` to `to` along the other axis at `at` is broken; nothing if it is
    // whole. The pixels at its two ends, which it may only partly cover, are left out.
    std::optional<double> gapIn(double at, double from, double to, bool horizontal) const {
        const double pixel = 1 / image.pixelsPerPoint;
        for (double p = from + pixel; p < to - pixel; p += pixel)
            if (!(horizontal ? strokeAt(p, at, true) : strokeAt(at, p, false))) return p;
        return std::nullopt;
    }

    SheetGeometry g{};
    PdfFile::Gray image;
};

TEST_P(BoxGrid, HorizontalStrokesRunUnbrokenAcrossCellEdges) {
    const double d = g.doubleOffset;
    for (int card : {0, 18}) {  // the left card starts at index 4, the right one at 22
        const int first = 4 + card;
        const int last = 19 + card;
        SCOPED_TRACE("card at index " + std::to_string(first));
        // The top frame ╔═…═╗: outer and inner stroke.
        EXPECT_EQ(gapIn(centreY(0) - d, centreX(first) - d, centreX(last) + d, true), std::nullopt);
        EXPECT_EQ(gapIn(centreY(0) + d, centreX(first) + d, centreX(last) - d, true), std::nullopt);
        // The bottom frame ╚══╩══╝: its outer stroke runs through the ╩.
        EXPECT_EQ(gapIn(centreY(12) + d, centreX(first) - d, centreX(last) + d, true), std::nullopt);
        // The rules between card rows, ─ and ┼ from the ╠ to the ╣.
        for (int line : {4, 6, 8, 10})
            EXPECT_EQ(gapIn(centreY(line), left(first + 1), left(last), true), std::nullopt)
                << "line " << line;
    }
}

TEST_P(BoxGrid, VerticalStrokesRunUnbrokenFromLineToLine) {
    const double d = g.doubleOffset;
    // The outer stroke of the left frame ║, from the ╔ down to the ╚.
    EXPECT_EQ(gapIn(centreX(4) - d, centreY(0) - d, centreY(12) + d, false), std::nullopt);
    // The single │ between the columns B and I, through every ┼, from the first row to the last.
    EXPECT_EQ(gapIn(centreX(7), top(3), top(12), false), std::nullopt);
    // The right frame of the right card.
    EXPECT_EQ(gapIn(centreX(37) + d, centreY(0) - d, centreY(12) + d, false), std::nullopt);
}

TEST_P(BoxGrid, DoubleStrokesWhereTheGlyphsHaveThemAndSingleOnesElsewhere) {
    const double d = g.doubleOffset;
    for (int index = 5; index <= 18; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        // ═ in the top frame: two strokes, paper between them, at the middle and at the cell edge.
        for (double x : {centreX(index), left(index)}) {
            EXPECT_TRUE(strokeAt(x, centreY(0) - d, true));
            EXPECT_TRUE(light(x, centreY(0)));
            EXPECT_TRUE(strokeAt(x, centreY(0) + d, true));
        }
        // ─ in a rule line: one stroke in the middle, paper where a double line's strokes would be.
        if (index % 3 != 1) {  // not a ┼
            EXPECT_TRUE(light(centreX(index), centreY(4) - d));
            EXPECT_TRUE(strokeAt(centreX(index), centreY(4), true));
            EXPECT_TRUE(light(centreX(index), centreY(4) + d));
        }
    }
    // ║ of the left frame: paper between its strokes all the way down, past every ╠.
    for (double y = top(1); y < top(12); y += 0.25) {
        EXPECT_TRUE(light(centreX(4), y)) << "y " << y;
        EXPECT_TRUE(strokeAt(centreX(4) - d, y, false)) << "y " << y;
    }
    // ╬ in the heading rule: four corners, no stroke through the middle.
    for (int index : {7, 10, 13, 16}) EXPECT_TRUE(light(centreX(index), centreY(2))) << "index " << index;
}

INSTANTIATE_TEST_SUITE_P(Papers, BoxGrid, testing::Values(kA4, kLetter),
                         [](const testing::TestParamInfo<PaperSize>& test) { return test.param.name; });

TEST(BoxGridPages, EachPageShowsItsOwnGridWhereGridsRecurAndWhereTheyDiffer) {
    // 26 cards: pages of 4, 4, 4 and 1 pairs; page 1 starts at line 0, the others after the empty
    // line that follows each form feed. A pair's top frame stands on the first of its 15 lines.
    const SheetGeometry g = sheetGeometry(kA4);
    const PdfFile pdf(renderPdf(expectedRun(26, true, 0x0BEEF0), kA4));
    ASSERT_EQ(pdf.pages(), 4);
    const auto topFrameAt = [&](const PdfFile::Gray& image, int line) {
        const double y = g.top + (line + 0.5) * g.lineHeight - g.doubleOffset;
        const double x = g.left + 20 * g.cellWidth;  // the middle of the left card's frame
        for (double o = -g.stroke; o <= g.stroke; o += 0.25)
            if (image.at(x, y + o) < 128) return true;
        return false;
    };
    struct Expected {
        int page;
        int firstLine;
        int pairs;
    };
    for (const Expected& e : {Expected{1, 0, 4}, Expected{2, 1, 4}, Expected{3, 1, 4}, Expected{4, 1, 1}}) {
        SCOPED_TRACE("page " + std::to_string(e.page));
        const PdfFile::Gray image = pdf.render(e.page, 72);
        for (int pair = 0; pair < 4; ++pair) {
            const int line = e.firstLine + 15 * pair;
            EXPECT_EQ(topFrameAt(image, line), pair < e.pairs) << "pair " << pair + 1;
            EXPECT_FALSE(topFrameAt(image, line + 1 - 2 * e.firstLine)) << "a line off, pair " << pair + 1;
        }
    }
}

// The PDF's bytes without its creation date, which is the time it was made.
std::string withoutDate(const std::string& pdf) {
    return replaceEvery(pdf, R"(/CreationDate \([^)]*\))", "");
}

TEST(SheetRenderer, GivesTheSamePdfForTheStreamInAnyPieces) {
    // The last page: printer commands and their parameters, a bit image, tab stops and a TAB.
    const std::string stream = expectedRun(10, true, 0x123456) + "\x0e\xb3\x12\xcdX\x0cY" +
                               "\x1bW1A\x1bK\x02\x00"
                               "ab\x1b(U\x01\x00\x0a\x1b"
                               "D\x03\x09\x00\tB\tC";
    std::string whole;
    std::string bytewise;
    SheetRenderer one(kA4, [&](const unsigned char* data, std::size_t size) {
        whole.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    one.feed(stream);
    EXPECT_TRUE(one.finish());
    SheetRenderer other(kA4, [&](const unsigned char* data, std::size_t size) {
        bytewise.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    for (char byte : stream) other.feed(std::string_view(&byte, 1));
    EXPECT_TRUE(other.finish());
    EXPECT_EQ(one.pages(), 4);
    EXPECT_EQ(other.pages(), 4);
    EXPECT_EQ(withoutDate(whole), withoutDate(bytewise));
}

TEST(SheetRenderer, HandsEachPageToTheSinkOnceItIsFinished) {
    std::size_t received = 0;
    SheetRenderer renderer(kA4, [&](const unsigned char*, std::size_t size) {
        received += size;
        return true;
    });
    const std::string page = expectedRun(8, true, 0x000001);
    std::vector<std::size_t> after;
    for (int i = 0; i < 6; ++i) {
        renderer.feed(page);
        after.push_back(received);
    }
    EXPECT_EQ(renderer.pagesFinished(), 6);
    EXPECT_TRUE(renderer.finish());
    // Every page has reached the sink before the next one; finishing adds the fonts and the index.
    for (std::size_t i = 1; i < after.size(); ++i)
        EXPECT_GT(after[i], after[i - 1] + 500) << "page " << i + 1;
    EXPECT_LT(received - after.back(), after.back());
}

TEST(SheetRenderer, ReportsASinkThatFailedAndKeepsTakingBytes) {
    int calls = 0;
    SheetRenderer renderer(kA4, [&](const unsigned char*, std::size_t) {
        ++calls;
        return calls < 3;
    });
    const std::string run = expectedRun(10, true, 0x5A0000);
    renderer.feed(run);
    renderer.feed(run);
    EXPECT_FALSE(renderer.finish());
    EXPECT_EQ(calls, 3) << "nothing more is written after the sink failed";
}

TEST(SheetRenderer, DropsADocumentThatIsNotFinished) {
    std::size_t received = 0;
    std::size_t beforeEnd = 0;
    {
        SheetRenderer renderer(kA4, [&](const unsigned char*, std::size_t size) {
            received += size;
            return true;
        });
        renderer.feed(expectedRun(10, true, 0x5A0000) + "X");
        beforeEnd = received;
    }
    EXPECT_EQ(received, beforeEnd);
}

TEST(SheetRenderer, TurnsAnyBytesIntoAReadablePdf) {
    std::string stream;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) stream += static_cast<char>((b * 37 + round * 11) % 256);
    const PdfFile pdf(renderPdf(stream, kLetter));
    EXPECT_GE(pdf.pages(), 1);
    EXPECT_EQ(pdf.pageSize(), "612 x 792");
}

}  // namespace
