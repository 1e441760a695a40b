// A job drawn as it arrives, into a spool file: pages only where something is printed, a bounded
// number of pages per job, and a drawing that fails on a full disk reported, not delivered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ServeDraw.h"
#include "ServeTesting.h"
#include "cards/CardReference.h"
#include "sheets/PdfTools.h"

namespace {

using serve_testing::namesIn;
using serve_testing::TempDir;

const PaperSize kLetter = *paperByName("letter");

TEST(JobDrawing, DrawsTheStreamInAnyPiecesIntoAnUnnamedSpoolFile) {
    TempDir spool;
    const std::string run = expectedRun(18, true, 0x2468AC);  // three pages
    JobDrawing drawing{kLetter, spool.path()};
    for (std::size_t at = 0; at < run.size(); at += 1000) {
        const std::string_view piece = std::string_view(run).substr(at, 1000);
        EXPECT_EQ(drawing.feed(piece), piece.size());
    }
    EXPECT_FALSE(drawing.full());
    EXPECT_TRUE(namesIn(spool.path()).empty()) << "the spool file has no name";
    const DrawnJob job = drawing.finish();
    ASSERT_TRUE(job.pdf) << job.failure;
    EXPECT_EQ(job.pages, 3);
    EXPECT_EQ(job.paper, "letter");
    EXPECT_EQ(job.bytes, run.size());
    EXPECT_EQ(job.pdf->size(), job.pdf->contents().size());
    const PdfFile pdf(job.pdf->contents());
    EXPECT_EQ(pdf.pages(), 3);
    EXPECT_EQ(pdf.pageSize(), "612 x 792");
}

TEST(JobDrawing, AJobIsFullAfterItsPagesAndTheRestIsForTheNext) {
    TempDir spool;
    const std::string stream = "A\x0c\r\nB\x0c\r\nC\x0c\r\nD";
    JobDrawing first{kLetter, spool.path(), 2};
    const std::size_t taken = first.feed(stream);
    EXPECT_TRUE(first.full());
    EXPECT_EQ(stream.substr(0, taken), "A\x0c\r\nB\x0c") << "up to the form feed of the second page";
    EXPECT_EQ(first.finish().pages, 2);
    JobDrawing next{kLetter, spool.path(), 2};
    EXPECT_EQ(next.feed(stream.substr(taken)), stream.size() - taken);
    EXPECT_EQ(next.finish().pages, 2);
}

TEST(JobDrawing, ANothingButFeedsStreamHasNoPage) {
    TempDir spool;
    JobDrawing drawing{kLetter, spool.path()};
    drawing.feed(std::string(70000, '\n') + "\x0c\r\n\x0c\x0c   \r\n");
    const DrawnJob job = drawing.finish();
    EXPECT_EQ(job.pages, 0);
    EXPECT_EQ(job.failure, "");
}

TEST(JobDrawing, AFolderThatIsNotThereIsAFailureOfTheJob) {
    TempDir spool;
    JobDrawing drawing{kLetter, spool / "missing"};
    EXPECT_EQ(drawing.feed("A\x0c"), 2u);
    const DrawnJob job = drawing.finish();
    EXPECT_FALSE(job.pdf);
    EXPECT_EQ(job.failure, "cannot draw it in " + (spool / "missing") + ": No such file or directory");
}

// The renderer's failure (here: its PDF cannot be written, the disk is full) fails the job; it is
// not handed on as a good one.
TEST(JobDrawing, AFullDiskFailsTheJob) {
    TempDir spool;
    serve_testing::SmallDisk disk{spool / "disk", 64};
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    disk.fill("filler");
    JobDrawing drawing{kLetter, spool / "disk"};
    drawing.feed(expectedRun(10, true, 1));
    const DrawnJob job = drawing.finish();
    EXPECT_FALSE(job.pdf);
    EXPECT_EQ(job.pages, 2);
    EXPECT_EQ(job.failure, "cannot draw it in " + (spool / "disk") + ": No space left on device");
}

}  // namespace
