// What the printer makes of each kind of byte: where text lands in the 80 columns and on which
// line and page, how wide it prints, and when a page ends; the places from the printer model
// itself, the pages and the glyphs also from the PDF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "PrinterModel.h"
#include "SheetRenderer.h"
#include "cp437/Cp437.h"
#include "sheets/PdfTools.h"

namespace {

using namespace std::string_literals;

// All the streams in these tests are printed on this paper, and the positions are worked back from
// its geometry, so renderer and helper must use the same one.
const PaperSize kA4 = *paperByName("a4");

// A character as it stands: page, line and the columns it spans [first, end).
struct Placed {
    int page;
    char text;
    // Lines and columns count from 0, pages from 1 as in PdfFile::Word.
    int line;
    int first;
    int end;
    bool operator==(const Placed&) const = default;
};
void PrintTo(const Placed& p, std::ostream* os) {
    *os << "'" << p.text << "' page " << p.page << " line " << p.line << " columns " << p.first << ".."
        << p.end;
}

// A run of characters of one width, as the tables below write them.
struct Run {
    int page;
    std::string text;
    int line;
    int first;
    int end;
};

std::vector<Placed> inReadingOrder(std::vector<Placed> placed) {
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.page, a.line, a.first) < std::tie(b.page, b.line, b.first);
    });
    return placed;
}

// The characters of a run, each taking its share of the run's columns.
std::vector<Placed> characters(const std::vector<Run>& runs) {
    std::vector<Placed> placed;
    for (const Run& run : runs) {
        const auto n = static_cast<int>(run.text.size());
        const int width = (run.end - run.first) / n;
        for (int i = 0; i < n; ++i)
            placed.push_back({run.page, run.text[static_cast<std::size_t>(i)], run.line,
                              run.first + i * width, run.first + (i + 1) * width});
    }
    return inReadingOrder(placed);
}

// The characters the printer model prints of `stream` on A4, as it hands them on (no PDF is drawn),
// in reading order: page, line, column.
std::vector<Placed> placedCharacters(const std::string& stream) {
    struct Recorder : PrinterModel::Marks {
        std::vector<Placed> placed;
        int page = 1;
        long print(const PrinterModel::Mark& m) override {
            if (m.ink == PrinterModel::Ink::Glyph)
                placed.push_back({page, static_cast<char>(m.byte), static_cast<int>(m.line), m.column,
                                  m.column + m.width});
            return 0;
        }
        void endPage() override { ++page; }
    } recorder;
    PrinterModel model(sheetGeometry(kA4).linesPerPage, PrinterModel::BlankPages::Fed, recorder);
    model.feed(stream);
    return inReadingOrder(recorder.placed);
}

struct ModelCase {
    // Becomes part of the test's name, so it takes letters, digits and underscores only and must
    // be unique within its table.
    const char* name;
    // Two rules for writing a stream: a \x escape swallows every hex digit that follows, so the
    // literal is split before such a letter, as in "\x0e" "CD"; and a stream with a zero byte
    // needs the s suffix, or the string would end at that byte.
    std::string stream;
    std::vector<Run> runs;
};
void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

// Exactly one full line each: 80 characters at normal width, or 40 at double width, 40 * 2 = 80
// columns. They stand above the tables that use them, because constants of one file are
// initialised from top to bottom.
const std::string k80(80, 'X');
const std::string k40(40, 'X');

// clang-format off
const ModelCase kModelCases[] = {
    {"ShiftOutDoublesTheRestOfTheLineUntilTheLineFeed", "AB\x0e" "CD\r\nEF",
     {{1, "AB", 0, 0, 2}, {1, "CD", 0, 2, 6}, {1, "EF", 1, 0, 2}}},
    {"NormalPitchDoesNotEndDoubleWidth", "\x0e" "A\x12" "B\r\n\x12\x0e" "CD\r\n",
     {{1, "AB", 0, 0, 4}, {1, "CD", 1, 0, 4}}},
    {"DeviceControl4EndsDoubleWidth", "\x0e" "A\x14" "B", {{1, "A", 0, 0, 2}, {1, "B", 0, 2, 3}}},
    {"CarriageReturnGoesBackToColumn0", "    AB\rCD", {{1, "CD", 0, 0, 2}, {1, "AB", 0, 4, 6}}},
    {"LineFeedAloneKeepsTheColumn", "AB\nCD", {{1, "AB", 0, 0, 2}, {1, "CD", 1, 2, 4}}},
    {"OtherControlBytesPrintNothing", "X\x01\x07\x0b\x0f\x1fY\x00Z"s, {{1, "XYZ", 0, 0, 3}}},
    {"BackspaceStepsBackOneCharacterButNotPastColumn0", "ABCD\x08\x08\x08\x08\x08" "      EF",
     {{1, "ABCD", 0, 0, 4}, {1, "EF", 0, 6, 8}}},
    {"The81stColumnGoesOnTheNextLine", k80 + "Y", {{1, k80, 0, 0, 80}, {1, "Y", 1, 0, 1}}},
    {"The41stDoubleWidthCharacterGoesOnTheNextLineAtNormalWidth", "\x0e" + k40 + "Y",
     {{1, k40, 0, 0, 80}, {1, "Y", 1, 0, 1}}},
    {"FormFeedStartsTheNextPageAtItsTopLeft", "AB\x0c" "CD\r\nEF",
     {{1, "AB", 0, 0, 2}, {2, "CD", 0, 0, 2}, {2, "EF", 1, 0, 2}}},
    {"FormFeedEndsDoubleWidth", "\x0e" "A\x0c" "B", {{1, "A", 0, 0, 2}, {2, "B", 0, 0, 1}}},
};
// clang-format on

// Printer commands: ESC, its command byte and the command's parameters print nothing, whatever
// the parameter bytes are; the text after them stands where the carriage is.
// clang-format off
const ModelCase kEscapeCases[] = {
    {"Initialize", "A\x1b@B", {{1, "AB", 0, 0, 2}}},
    {"InitializeEndsDoubleWidth", "\x0e" "A\x1b@B", {{1, "A", 0, 0, 2}, {1, "B", 0, 2, 3}}},
    {"BoldOnAndOff", "\x1b" "EBold\x1b" "F.", {{1, "Bold.", 0, 0, 5}}},
    {"UnderlineWithBinaryAndDigitParameter", "\x1b-\x01U\x1b-0V\x1b-1W"s, {{1, "UVW", 0, 0, 3}}},
    {"LineSpacingWithoutParameter", "\x1b" "0A\x1b" "2B\x1b" "1C", {{1, "ABC", 0, 0, 3}}},
    {"LineSpacingNOver180", "\x1b" "3xAB\x1b" "A" "yC", {{1, "ABC", 0, 0, 3}}},
    {"DoubleWidthOnUntilOff", "\x1bW1AB\r\nC\x1bW\x00" "D"s,
     {{1, "AB", 0, 0, 4}, {1, "C", 1, 0, 2}, {1, "D", 1, 2, 3}}},
    {"DoubleWidthForOneLineAsShiftOut", "\x1b\x0e" "A\r\nB", {{1, "A", 0, 0, 2}, {1, "B", 1, 0, 1}}},
    {"MasterSelectAndPitch", "\x1b!\x45" "A\x1bM\x1bPB\x1bg", {{1, "AB", 0, 0, 2}}},
    {"UnknownCommandTakesItsCommandByteOnly", "\x1bzAB\x1b\x7f" "C", {{1, "ABC", 0, 0, 3}}},
    {"AbsolutePositionTakesTwoBytes", "\x1b$AB" "CD", {{1, "CD", 0, 0, 2}}},
    {"PageLengthInInchesTakesOneMore", "\x1b" "C\x00" "BA\x1b" "CXB"s, {{1, "AB", 0, 0, 2}}},
    {"BitImageTakesItsColumns", "\x1bK\x03\x00" "abcXY\x1b*\x21\x02\x00" "abcdefZ"s,
     {{1, "XYZ", 0, 0, 3}}},
    {"ExtendedCommandTakesItsCountedBytes", "\x1b(U\x01\x00\x0a" "A\x1b(t\x03\x00" "abcB"s,
     {{1, "AB", 0, 0, 2}}},
    {"TabStopsSetAndUsed", "\x1b" "D\x05\x0c\x00\tA\tB\tC"s,
     {{1, "A", 0, 5, 6}, {1, "B", 0, 12, 13}, {1, "C", 0, 13, 14}}},
    {"InitializeSetsTabsEvery8Again", "\x1b" "D\x05\x00\x1b@\tA"s, {{1, "A", 0, 8, 9}}},
    {"ParameterBytesDoNotAct", "xy\x1b-\rA\x1bW\x0c" "B\x1b", {{1, "xyAB", 0, 0, 4}}},
};
// clang-format on

// TAB moves the carriage to the next stop, every 8 columns; without a stop to its right before the
// end of the line it does nothing.
// clang-format off
const ModelCase kTabCases[] = {
    {"FromColumn0", "\tA", {{1, "A", 0, 8, 9}}},
    {"FromColumn3", "abc\tA", {{1, "abc", 0, 0, 3}, {1, "A", 0, 8, 9}}},
    {"FromColumn7", "abcdefg\tA", {{1, "abcdefg", 0, 0, 7}, {1, "A", 0, 8, 9}}},
    {"FromColumn8", "abcdefgh\tA", {{1, "abcdefgh", 0, 0, 8}, {1, "A", 0, 16, 17}}},
    {"TwoTabs", "\t\tA", {{1, "A", 0, 16, 17}}},
    {"FromColumn72", std::string(72, 'x') + "\tA", {{1, std::string(72, 'x') + "A", 0, 0, 73}}},
    {"FromColumn79", std::string(79, 'x') + "\tAB", {{1, std::string(80, 'x').replace(79, 1, "A"), 0, 0, 80},
                                                    {1, "B", 1, 0, 1}}},
    {"InDoubleWidth", "\x0e" "A\tB", {{1, "A", 0, 0, 2}, {1, "B", 0, 8, 10}}},
    {"AfterCarriageReturn", "abcdefghijkl\r\t\tA", {{1, "abcdefghijkl", 0, 0, 12}, {1, "A", 0, 16, 17}}},
};
// clang-format on

class PlacedText : public testing::TestWithParam<ModelCase> {};

TEST_P(PlacedText, IsWhereThePrinterPutsIt) {
    EXPECT_EQ(placedCharacters(GetParam().stream), characters(GetParam().runs));
}

INSTANTIATE_TEST_SUITE_P(Bytes, PlacedText, testing::ValuesIn(kModelCases),
                         [](const testing::TestParamInfo<ModelCase>& test) { return test.param.name; });
INSTANTIATE_TEST_SUITE_P(Escape, PlacedText, testing::ValuesIn(kEscapeCases),
                         [](const testing::TestParamInfo<ModelCase>& test) { return test.param.name; });
INSTANTIATE_TEST_SUITE_P(Tab, PlacedText, testing::ValuesIn(kTabCases),
                         [](const testing::TestParamInfo<ModelCase>& test) { return test.param.name; });

TEST(PrinterModel, LinesBeyondTheFootOfThePageGoOnTheNextPage) {
    const int lines = sheetGeometry(kA4).linesPerPage;
    std::string stream;
    // Two lines more than a page holds, so that the second page shows both its first line and the
    // step to the next. The letters repeat after 26 lines, but a page mixed up with its neighbour
    // still shows in the page and line numbers.
    for (int line = 0; line < lines + 2; ++line)
        stream += static_cast<char>('A' + line % 26) + std::string("\r\n");
    const std::vector<Placed> placed = placedCharacters(stream);
    // Must hold before the indexing below. With one character on each line, the index into placed
    // is the number of the line in the stream.
    ASSERT_EQ(placed.size(), static_cast<std::size_t>(lines + 2));
    const auto letter = [](int line) { return static_cast<char>('A' + line % 26); };
    EXPECT_EQ(placed[static_cast<std::size_t>(lines - 1)], (Placed{1, letter(lines - 1), lines - 1, 0, 1}));
    EXPECT_EQ(placed[static_cast<std::size_t>(lines)], (Placed{2, letter(lines), 0, 0, 1}));
    EXPECT_EQ(placed.back(), (Placed{2, letter(lines + 1), 1, 0, 1}));
}

struct PageCase {
    const char* name;
    std::string stream;
    // Each form feed finishes a page, printed on or not: "A\x0c\x0c" "B" gives 2.
    int finishedBefore;  // pagesFinished() before finish()
    // A page has begun once something is printed on it or a form feed ends it. Line feeds alone
    // begin none, so "\r\n\r\n\n" leaves 0, and after "A\x0c\r\n" the count is still 1.
    int begunBefore;     // pages() before finish()
    // At least 1, since finish() adds a blank page when none was begun.
    int pages;           // in the PDF
};
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const PageCase kPageCases[] = {
    {"NothingGivesOneBlankPage", "", 0, 0, 1},
    {"TextWithoutFormFeed", "A", 0, 1, 1},
    {"FinalFormFeedFeedsNoEmptyPage", "A\x0c\r\n", 1, 1, 1},
    {"TextAfterTheFormFeed", "A\x0c\r\nB", 1, 2, 2},
    {"TwoFormFeedsFeedABlankPage", "A\x0c\x0c" "B", 2, 3, 3},
    {"TwoFinalFormFeeds", "A\x0c\x0c\r\n", 2, 2, 2},
    {"LineFeedsAlonePrintNothing", "\r\n\r\n\n", 0, 0, 1},
    {"LineFeedsPastTheFootAloneStartNoPage", std::string(200, '\n') + "\x0c" "A", 1, 2, 2},
};
// clang-format on

class PageCount : public testing::TestWithParam<PageCase> {};

TEST_P(PageCount, CountsThePagesAsTheyAreFedAndPrinted) {
    const PageCase& c = GetParam();
    std::string pdf;
    SheetRenderer renderer(kA4, [&](const unsigned char* data, std::size_t size) {
        pdf.append(reinterpret_cast<const char*>(data), size);
        // True tells the renderer that the bytes were taken, the same answer FileSink::write()
        // gives on success.
        return true;
    });
    renderer.feed(c.stream);
    // Both counts are read before finish(), which may still complete the last page or add the
    // blank one.
    EXPECT_EQ(renderer.pagesFinished(), c.finishedBefore);
    EXPECT_EQ(renderer.pages(), c.begunBefore);
    EXPECT_TRUE(renderer.finish());
    EXPECT_EQ(renderer.pages(), c.pages);
    // The renderer's own count is held against pdfinfo's. The unnamed PdfFile lives to the end of
    // the statement, so its file is still there while pdfinfo reads it.
    EXPECT_EQ(PdfFile(pdf).pages(), c.pages);
}

INSTANTIATE_TEST_SUITE_P(Streams, PageCount, testing::ValuesIn(kPageCases),
                         [](const testing::TestParamInfo<PageCase>& test) { return test.param.name; });

// The text is compared as a whole and not through placedCharacters(), which counts bytes, while
// these characters can take several bytes in UTF-8.
TEST(PrinterModel, PrintsTheCodePage437GlyphOfEveryOtherByte) {
    std::string stream;
    std::string expected;
    std::string line;
    // Starts above the blank, 0x20, as the control bytes below it act on the carriage or print
    // nothing.
    for (int b = 0x21; b < 0x100; ++b) {
        const bool drawn = (b >= 0xB0 && b <= 0xDF) || b == 0xFF;  // shades, boxes, blocks, blank
        if (!drawn) line += static_cast<char>(b);
        // 40 characters stay well within the 80 columns, so no line wraps. The last byte, 0xFF, is
        // not printed itself but sends off what is left: 174 bytes pass the filter, which makes
        // four full lines and one of 14.
        if (line.size() == 40 || b == 0xFF) {
            stream += line + "\r\n";
            expected += cp437::toUtf8(line) + "\n";
            line.clear();
        }
    }
    // With -raw pdftotext keeps the order of the PDF's content and adds no spacing to imitate the
    // layout.
    const std::string text = commandOutput("pdftotext -raw " + PdfFile(renderPdf(stream, kA4)).path() + " -");
    // pdftotext ends each page with a form feed, so the single one at the end also shows that
    // everything stood on one page.
    EXPECT_EQ(text, expected + "\f");
}

}  // namespace
