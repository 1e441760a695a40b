// The paper: the system's setting through libpaper, A4 and Letter by name, and where the 80 columns
// stand on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "SheetRenderer.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
   public:
    // Only the pointer to the name is kept, so the name must outlive the object; a string literal
    // does. The old value is copied before setenv can overwrite it. A null value removes the
    // variable for the time of the test.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

   private:
    const char* name_;
    std::optional<std::string> old_;
};

struct PaperCase {
    const char* papersize;  // PAPERSIZE, or nothing
    const char* file;       // what the paper size file holds, or nothing for a missing file
    const char* name;
    // Width and height are in points, 72 to the inch: A4 is 210 / 25.4 * 72 = 595.276 wide, Letter
    // 8.5 * 72 = 612.
    double width;
    double height;
    const char* warning;  // what the caller is told, or nothing
};
void PrintTo(const PaperCase& c, std::ostream* os) {
    *os << "PAPERSIZE " << (c.papersize ? c.papersize : "unset") << ", file "
        << (c.file ? c.file : "missing");
}

// clang-format off
const PaperCase kPaperCases[] = {
    {"letter", nullptr,  "letter", 612, 792, nullptr},
    {"A4",     "letter", "a4",     595.276, 841.89, nullptr},
    {"legal",  nullptr,  "legal",  612, 1008, nullptr},
    {nullptr,  "letter", "letter", 612, 792, nullptr},
    {nullptr,  "a4\n",   "a4",     595.276, 841.89, nullptr},
    {nullptr,  nullptr,  "a4",     595.276, 841.89, nullptr},
    {"nosuchpaper", nullptr, "a4", 595.276, 841.89,
     "the system's paper size \"nosuchpaper\" is not known; drawing on a4 paper"},
    {nullptr,  "nosuchsheet\n", "a4", 595.276, 841.89,
     "the system's paper size \"nosuchsheet\" is not known; drawing on a4 paper"},
};
// clang-format on

class SystemPaper : public testing::TestWithParam<PaperCase> {};

TEST_P(SystemPaper, FollowsTheSystemSetting) {
    const PaperCase& c = GetParam();
    // The process number in the name keeps test processes that run side by side from sharing the
    // file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("callora-papersize-" + std::to_string(getpid()));
    // The unnamed stream closes at the end of the statement, so the text is in the file before
    // systemPaper() looks for it.
    if (c.file != nullptr) std::ofstream(file) << c.file;
    const ScopedEnv papersize("PAPERSIZE", c.papersize);
    // Set even when the case has no file: the path then leads nowhere, and the machine's own paper
    // file cannot decide the result.
    const ScopedEnv paperconf("PAPERCONF", file.c_str());
    // The text put in beforehand shows that systemPaper() empties the string when there is nothing
    // to report, and does not merely leave it alone.
    std::string warning = "left as it was";
    const PaperSize paper = systemPaper(&warning);
    std::filesystem::remove(file);
    EXPECT_EQ(paper.name, c.name);
    EXPECT_EQ(warning, c.warning ? c.warning : "");
    EXPECT_NEAR(paper.widthPoints, c.width, 0.01);
    EXPECT_NEAR(paper.heightPoints, c.height, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Settings, SystemPaper, testing::ValuesIn(kPaperCases));

TEST(PaperByName, KnowsA4AndLetterInEitherCase) {
    for (const char* name : {"a4", "A4"}) {
        const std::optional<PaperSize> paper = paperByName(name);
        ASSERT_TRUE(paper) << name;
        EXPECT_EQ(paper->name, "a4");
        EXPECT_NEAR(paper->widthPoints, 595.276, 0.01);
        EXPECT_NEAR(paper->heightPoints, 841.89, 0.01);
    }
    for (const char* name : {"letter", "Letter", "LETTER"}) {
        const std::optional<PaperSize> paper = paperByName(name);
        ASSERT_TRUE(paper) << name;
        EXPECT_EQ(paper->name, "letter");
        EXPECT_EQ(paper->widthPoints, 612);
        EXPECT_EQ(paper->heightPoints, 792);
    }
    // Apart from case the name must match in full, so a trailing blank or letter is refused.
    // "legal" is refused here although systemPaper() accepts it as a system setting.
    for (const char* name : {"legal", "a5", "", "a4 ", "letterx"}) EXPECT_FALSE(paperByName(name)) << name;
}

TEST(SheetGeometry, PutsTheColumnsAtTenAnInchWithMarginsOnA4AndLetter) {
    for (const char* name : {"a4", "letter"}) {
        SCOPED_TRACE(name);
        const PaperSize paper = *paperByName(name);
        const SheetGeometry g = sheetGeometry(paper);
        // Ten columns an inch make 72 / 10 = 7.2 points, and 12 points a line make six lines an
        // inch.
        EXPECT_DOUBLE_EQ(g.cellWidth, 7.2);
        EXPECT_DOUBLE_EQ(g.lineHeight, 12);
        // The 80 columns take 576 points, and the rest is shared equally: (595.276 - 576) / 2 =
        // 9.638 on A4 and (612 - 576) / 2 = 18 on Letter. The lower bound of 9 therefore leaves A4
        // little room.
        const double right = paper.widthPoints - (g.left + 80 * g.cellWidth);
        EXPECT_GE(g.left, 9);
        EXPECT_NEAR(g.left, right, 0.01);
        // A page of cards after a form feed is 61 lines; they fit, with a margin at the foot.
        EXPECT_GE(g.linesPerPage, 61);
        EXPECT_GE(g.top, 18);
        // Letter is the tighter of the two: 792 less 18 at the top and 18 at the foot leaves 756
        // points, at most 63 lines of 12.
        EXPECT_LE(g.top + g.linesPerPage * g.lineHeight, paper.heightPoints - 18);
    }
}

// At full size the columns need 576 points and A5 has 419.528, so a cell must be narrower than
// 419.528 / 80 = 5.244. Line height has to shrink by the same factor or the characters would
// change shape. At that limit a line is 8.74 points high, and 61 lines take about 533 of the
// 595.276.
TEST(SheetGeometry, ScalesTheGridDownOnPaperNarrowerThanEightInches) {
    const PaperSize a5{"a5", 419.528, 595.276};
    const SheetGeometry g = sheetGeometry(a5);
    EXPECT_LT(g.cellWidth, 7.2);
    EXPECT_NEAR(g.lineHeight / g.cellWidth, 12 / 7.2, 1e-9);
    EXPECT_GT(g.left, 0);
    EXPECT_NEAR(g.left + 80 * g.cellWidth, a5.widthPoints - g.left, 0.01);
    EXPECT_LE(g.top + g.linesPerPage * g.lineHeight, a5.heightPoints);
    EXPECT_GE(g.linesPerPage, 61);
}

}  // namespace
