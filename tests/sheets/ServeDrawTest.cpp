// A job drawn as it arrives, on disk from its first byte: its card stream and its PDF under names of
// their own, pages only where something is printed, a bounded number of pages per job, a folder
// that fails moving the job to the next, and what an earlier run left found again.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "ServeDraw.h"
#include "ServeTesting.h"
#include "cards/CardReference.h"
#include "sheets/PdfTools.h"

namespace {

using serve_testing::namesIn;
using serve_testing::readFile;
using serve_testing::TempDir;

const PaperSize kLetter = *paperByName("letter");

struct Lines {
    std::vector<std::string> lines;
    SpoolPlaces places(std::vector<std::string> folders) {
        return {std::move(folders), [this](const std::string& line) { lines.push_back(line); }};
    }
};

TEST(JobDrawing, DrawsTheStreamInAnyPiecesWithTheStreamOnDiskUntilThePdfIsNamed) {
    TempDir spool;
    Lines log;
    const SpoolPlaces places = log.places({spool.path()});
    const std::string run = expectedRun(18, true, 0x2468AC);  // three pages
    JobDrawing drawing{kLetter, places, "job-1"};
    for (std::size_t at = 0; at < run.size(); at += 1000) {
        const std::string_view piece = std::string_view(run).substr(at, 1000);
        EXPECT_EQ(drawing.feed(piece), piece.size());
        EXPECT_EQ(readFile(spool / "job-1.cards"), run.substr(0, at + piece.size()));
    }
    EXPECT_FALSE(drawing.full());
    EXPECT_EQ(namesIn(spool.path()), (std::vector<std::string>{".job-1.pdf.part", "job-1.cards"}));
    const DrawnJob job = drawing.finish();
    ASSERT_TRUE(job.pdf) << job.failure;
    EXPECT_EQ(namesIn(spool.path()), (std::vector<std::string>{"job-1.pdf"}));
    EXPECT_EQ(job.path, spool / "job-1.pdf");
    EXPECT_EQ(job.name, "job-1");
    EXPECT_EQ(job.pages, 3);
    EXPECT_EQ(job.paper, "letter");
    EXPECT_EQ(job.bytes, run.size());
    EXPECT_EQ(readFile(job.path), job.pdf->contents());
    const PdfFile pdf(job.pdf->contents());
    EXPECT_EQ(pdf.pages(), 3);
    EXPECT_EQ(pdf.pageSize(), "612 x 792");
    EXPECT_TRUE(log.lines.empty());
}

TEST(JobDrawing, AJobIsFullAfterItsPagesAndTheRestIsForTheNext) {
    TempDir spool;
    Lines log;
    const SpoolPlaces places = log.places({spool.path()});
    const std::string stream = "A\x0c\r\nB\x0c\r\nC\x0c\r\nD";
    JobDrawing first{kLetter, places, "job-1", 2};
    const std::size_t taken = first.feed(stream);
    EXPECT_TRUE(first.full());
    EXPECT_EQ(stream.substr(0, taken), "A\x0c\r\nB\x0c") << "up to the form feed of the second page";
    EXPECT_EQ(first.finish().pages, 2);
    JobDrawing next{kLetter, places, "job-2", 2};
    EXPECT_EQ(next.feed(stream.substr(taken)), stream.size() - taken);
    EXPECT_EQ(next.finish().pages, 2);
}

TEST(JobDrawing, ANothingButFeedsStreamHasNoPageAndLeavesNothing) {
    TempDir spool;
    Lines log;
    const SpoolPlaces places = log.places({spool.path()});
    JobDrawing drawing{kLetter, places, "job-1"};
    drawing.feed(std::string(70000, '\n') + "\x0c\r\n\x0c\x0c   \r\n");
    const DrawnJob job = drawing.finish();
    EXPECT_EQ(job.pages, 0);
    EXPECT_EQ(job.failure, "");
    EXPECT_TRUE(namesIn(spool.path()).empty());
}

TEST(JobDrawing, WithNoFolderThatWorksTheJobFails) {
    TempDir spool;
    Lines log;
    const SpoolPlaces places = log.places({spool / "missing", spool / "gone"});
    JobDrawing drawing{kLetter, places, "job-1"};
    EXPECT_EQ(drawing.feed("A\x0c"), 2u);
    const DrawnJob job = drawing.finish();
    EXPECT_FALSE(job.pdf);
    EXPECT_EQ(job.failure, "cannot draw it in " + (spool / "missing") +
                               ": No such file or directory; cannot draw it in " + (spool / "gone") +
                               ": No such file or directory");
}

// The folder the job is drawn in fills up, or is gone, in the middle of the job: the job goes on in
// the next folder, drawn again from its stream, whole, and the log says where.
TEST(JobDrawing, AFolderThatFailsMidJobMovesTheJobToTheNextWhole) {
    TempDir spool;
    serve_testing::SmallDisk disk{spool / "disk", 64};
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    std::filesystem::create_directory(spool / "next");
    Lines log;
    const SpoolPlaces places = log.places({spool / "disk", spool / "next"});
    const std::string run = expectedRun(40, true, 1);  // five pages, more than the disk holds
    JobDrawing drawing{kLetter, places, "job-1"};
    drawing.feed(run.substr(0, 1000));
    disk.fill("filler");
    drawing.feed(run.substr(1000));
    const DrawnJob job = drawing.finish();
    ASSERT_TRUE(job.pdf) << job.failure;
    EXPECT_EQ(job.path, spool / "next/job-1.pdf");
    EXPECT_EQ(job.pages, 5);
    TempDir other;
    Lines quiet;
    const SpoolPlaces elsewhere = quiet.places({other.path()});
    JobDrawing alone{kLetter, elsewhere, "job-2"};
    alone.feed(run);
    EXPECT_EQ(PdfFile(job.pdf->contents()).text(), PdfFile(alone.finish().pdf->contents()).text());
    EXPECT_EQ(namesIn(spool / "disk"), (std::vector<std::string>{"filler"}))
        << "nothing of the job is left there";
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], "cannot draw it in " + (spool / "disk") +
                                ": No space left on device; the job in progress is drawn in " +
                                (spool / "next") + " instead");
}

// A folder made read-only between two jobs (a mount cannot be made so while a file on it is open
// for writing): the next job is drawn in the next folder.
TEST(JobDrawing, AFolderMadeReadOnlyHasTheNextJobDrawnInTheNext) {
    if (::geteuid() == 0) {
        // root writes into a folder of mode 0500 all the same: a read-only mount stands in.
        TempDir spool;
        serve_testing::SmallDisk disk{spool / "disk", 1024};
        if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
        std::filesystem::create_directory(spool / "next");
        Lines log;
        const SpoolPlaces places = log.places({spool / "disk", spool / "next"});
        const std::string run = expectedRun(10, true, 2);
        JobDrawing first{kLetter, places, "job-1"};
        first.feed(run);
        EXPECT_EQ(first.finish().path, spool / "disk/job-1.pdf");
        ASSERT_EQ(::mount(nullptr, (spool / "disk").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        JobDrawing drawing{kLetter, places, "job-2"};
        drawing.feed(run);
        const DrawnJob job = drawing.finish();
        ASSERT_TRUE(job.pdf) << job.failure;
        EXPECT_EQ(job.path, spool / "next/job-2.pdf");
        EXPECT_EQ(job.pages, 2);
        ASSERT_FALSE(log.lines.empty());
        EXPECT_NE(log.lines[0].find("Read-only file system"), std::string::npos) << log.lines[0];
    } else {
        GTEST_SKIP() << "needs the right to mount";
    }
}

// An earlier run ended with one job whole, one half drawn and one only begun: the whole one is
// found as it is, the others drawn from their streams; the half-drawn PDF is removed.
TEST(JobDrawing, WhatAnEarlierRunLeftIsFoundAgain) {
    TempDir spool;
    Lines log;
    const SpoolPlaces places = log.places({spool.path()});
    {
        JobDrawing whole{kLetter, places, "job-a"};
        whole.feed(expectedRun(2, true, 1));
        ASSERT_TRUE(whole.finish().pdf);
    }
    {
        std::optional<JobDrawing> half;
        half.emplace(kLetter, places, "job-b");
        half->feed(expectedRun(10, true, 2));  // two pages; ended without finish()
        half.reset();
    }
    EXPECT_EQ(namesIn(spool.path()),
              (std::vector<std::string>{".job-b.pdf.part", "job-a.pdf", "job-b.cards"}));
    int named = 0;
    const std::vector<DrawnJob> jobs =
        leftOvers(places, kLetter, [&] { return "job-c" + std::to_string(++named); });
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].name, "job-a");
    EXPECT_EQ(jobs[0].path, spool / "job-a.pdf");
    EXPECT_EQ(jobs[0].pages, -1);
    ASSERT_TRUE(jobs[0].pdf);
    EXPECT_EQ(PdfFile(jobs[0].pdf->contents()).pages(), 1);
    EXPECT_EQ(jobs[1].name, "job-c1");
    ASSERT_TRUE(jobs[1].pdf) << jobs[1].failure;
    EXPECT_EQ(jobs[1].pages, 2);
    EXPECT_EQ(namesIn(spool.path()), (std::vector<std::string>{"job-a.pdf", "job-c1.pdf"}));
}

}  // namespace
