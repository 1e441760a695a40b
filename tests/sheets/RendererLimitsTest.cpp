// What the companion's service relies on when it draws a job as it arrives: pages on which nothing
// was printed can be left out, and no stream makes one page hold more than a bounded drawing.
#include <gtest/gtest.h>

#include <string>

#include "SheetRenderer.h"
#include "harness/Patterns.h"
#include "sheets/PdfTools.h"

namespace {

const PaperSize kA4 = *paperByName("a4");

struct Drawn {
    std::string pdf;
    int pages = 0;
    int finished = 0;  // pagesFinished() before finish()
    bool ok = false;
};

// The PDF without its dates, which differ between two documents made a second apart.
std::string undated(const std::string& pdf) {
    return replaceEvery(pdf, R"(\(D:[0-9Z+'-]*\))", "()");
}

Drawn draw(const std::string& stream, SheetRenderer::BlankPages blank) {
    Drawn d;
    SheetRenderer renderer(
        kA4,
        [&](const unsigned char* data, std::size_t size) {
            d.pdf.append(reinterpret_cast<const char*>(data), size);
            return true;
        },
        blank);
    renderer.feed(stream);
    d.finished = renderer.pagesFinished();
    d.ok = renderer.finish();
    d.pages = renderer.pages();
    return d;
}

struct BlankCase {
    const char* name;
    std::string stream;
    int finishedBefore;  // pagesFinished() before finish()
    int pages;           // the pages of the document
};
void PrintTo(const BlankCase& c, std::ostream* os) {
    *os << c.name;
}

class LeftOutBlankPages : public testing::TestWithParam<BlankCase> {};

TEST_P(LeftOutBlankPages, CountOnlyThePagesSomethingIsPrintedOn) {
    const BlankCase& c = GetParam();
    const Drawn d = draw(c.stream, SheetRenderer::BlankPages::LeftOut);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.finished, c.finishedBefore);
    EXPECT_EQ(d.pages, c.pages);
    if (c.pages > 0) {
        EXPECT_EQ(PdfFile(d.pdf).pages(), c.pages);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LeftOutBlankPages,
    testing::Values(BlankCase{"Nothing", "", 0, 0},
                    BlankCase{"LineAndFormFeedsAlone", std::string(5000, '\n') + "\r\n\x0c\x0c\r\n\x0c", 0,
                              0},
                    BlankCase{"BlanksAlone", "    \xff\r\n\x0c", 0, 0},
                    BlankCase{"TwoFormFeedsBetweenTwoPages", "A\x0c\x0c\r\nB", 1, 2},
                    BlankCase{"FinalFormFeeds", "A\x0c\x0c\x0c\r\n", 1, 1},
                    // Far past the foot of the paper: the next sheet, not thousands of blank ones.
                    BlankCase{"LineFeedsPastManyFeet", "A" + std::string(100000, '\n') + "B", 1, 2},
                    BlankCase{"LineFeedsBeforeAnything", std::string(100000, '\n') + "B", 0, 1}),
    [](const testing::TestParamInfo<BlankCase>& test) { return std::string(test.param.name); });

TEST(FedBlankPages, AreStillFedAsTheDefault) {
    const Drawn d = draw("A\x0c\x0c\r\nB", SheetRenderer::BlankPages::Fed);
    EXPECT_EQ(d.pages, 3);
    EXPECT_EQ(draw("", SheetRenderer::BlankPages::Fed).pages, 1);
}

// Printing over one spot again and again adds nothing once the page holds its most; the document
// is the same whether the stream stops there or goes on ten times as long.
TEST(MarksPerPage, AreBoundedSoOverprintingCannotGrowAPage) {
    for (const std::string mark : {"X\r", "\xdb\x08", "X\x08"}) {
        std::string enough;
        for (long i = 0; i < SheetRenderer::kMarksPerPage; ++i) enough += mark;
        std::string tenTimes;
        for (int i = 0; i < 10; ++i) tenTimes += enough;
        const Drawn bounded = draw(enough + "\x0c" + "B", SheetRenderer::BlankPages::LeftOut);
        const Drawn more = draw(tenTimes + "\x0c" + "B", SheetRenderer::BlankPages::LeftOut);
        EXPECT_EQ(bounded.pages, 2);
        EXPECT_EQ(undated(more.pdf), undated(bounded.pdf))
            << "mark " << static_cast<int>(static_cast<unsigned char>(mark[0]));
        EXPECT_NE(undated(draw("X\x0c"
                               "B",
                               SheetRenderer::BlankPages::LeftOut)
                              .pdf),
                  undated(bounded.pdf))
            << "the marks below the bound are drawn";
    }
}

}  // namespace
