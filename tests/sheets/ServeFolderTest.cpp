// A folder of finished jobs: whole files under names of their own, and a full disk reported.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "JobFolder.h"
#include "ServeTesting.h"

namespace {

using serve_testing::namesIn;
using serve_testing::readFile;
using serve_testing::TempDir;

class Folder : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // A job that ended at 2025-03-01 19:30:12 UTC.
    FinishedJob job(int number, const std::string& pdf) const {
        return {number, std::chrono::system_clock::from_time_t(1740857412),
                SpoolFile::holding(spool.path(), pdf), 1, "a4"};
    }
    TempDir dir;
    TempDir spool;
};

TEST_F(Folder, EachJobIsAFileNamedAfterItsEndAndNoFileIsReplaced) {
    JobFolder folder{dir.path()};
    {
        std::ofstream old(dir / "cards-20250301-193012-2.pdf");
        old << "an older file";
    }
    const Handover first = folder.deliver(job(1, "%PDF-first"));
    const Handover second = folder.deliver(job(2, "%PDF-second"));
    EXPECT_EQ(first.text, "written to " + (dir / "cards-20250301-193012.pdf"));
    EXPECT_EQ(second.text, "written to " + (dir / "cards-20250301-193012-3.pdf"));
    EXPECT_TRUE(first.done && second.done);
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"cards-20250301-193012-2.pdf", "cards-20250301-193012-3.pdf",
                                        "cards-20250301-193012.pdf"}))
        << "no hidden file left";
    EXPECT_EQ(readFile(dir / "cards-20250301-193012.pdf"), "%PDF-first");
    EXPECT_EQ(readFile(dir / "cards-20250301-193012-2.pdf"), "an older file");
    EXPECT_EQ(readFile(dir / "cards-20250301-193012-3.pdf"), "%PDF-second");
}

TEST_F(Folder, AFolderThatIsNotThereIsReported) {
    JobFolder folder{dir / "missing"};
    const Handover sent = folder.deliver(job(1, "%PDF"));
    EXPECT_FALSE(sent.done);
    EXPECT_EQ(sent.text, "cannot write in " + (dir / "missing") + ": No such file or directory");
}

// A real full disk: a tmpfs of 64 KiB, filled.
TEST_F(Folder, AFullDiskIsReportedAndLeavesNoPieceOfTheFile) {
    serve_testing::SmallDisk disk{dir / "disk", 64};
    if (!disk.mounted())
        GTEST_SKIP() << "no right to mount a tmpfs here; the retrying is tested with a scripted destination";
    JobFolder folder{dir / "disk"};
    const std::string pdf = "%PDF-" + std::string(20000, 'x');
    ASSERT_TRUE(folder.deliver(job(1, pdf)).done);
    disk.fill("filler");

    const Handover full = folder.deliver(job(2, pdf));
    EXPECT_FALSE(full.done);
    EXPECT_EQ(full.text, "cannot write in " + (dir / "disk") + ": No space left on device");
    EXPECT_EQ(namesIn(dir / "disk"), (std::vector<std::string>{"cards-20250301-193012.pdf", "filler"}));

    std::filesystem::remove(dir / "disk/filler");
    const Handover later = folder.deliver(job(2, pdf));
    EXPECT_EQ(later.text, "written to " + (dir / "disk/cards-20250301-193012-2.pdf"));
    EXPECT_EQ(readFile(dir / "disk/cards-20250301-193012-2.pdf"), pdf);
}

}  // namespace

namespace {

// The hidden name a job of this process is written under first, as the folder makes it.
std::string partName(const std::string& dir, int number) {
    return dir + "/.cards-" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".part";
}

// A part file left by an earlier process of the same number (a crash, say): taken over, never
// written through when it is a link somewhere else.
TEST_F(Folder, AStalePartFileIsReplacedAndALinkInItsPlaceIsNotFollowed) {
    JobFolder folder{dir.path()};
    std::ofstream(partName(dir.path(), 1)) << "stale";
    const Handover first = folder.deliver(job(1, "%PDF-first"));
    EXPECT_EQ(first.text, "written to " + (dir / "cards-20250301-193012.pdf"));
    EXPECT_EQ(readFile(dir / "cards-20250301-193012.pdf"), "%PDF-first");

    std::ofstream(dir / "victim") << "not to be touched";
    std::filesystem::create_symlink(dir / "victim", partName(dir.path(), 2));
    const Handover second = folder.deliver(job(2, "%PDF-second"));
    EXPECT_TRUE(second.done) << second.text;
    EXPECT_EQ(readFile(dir / "victim"), "not to be touched");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"cards-20250301-193012-2.pdf",
                                                             "cards-20250301-193012.pdf", "victim"}));
}

// A file system that cannot rename without replacing (renameat2 answers EINVAL): the file gets its
// name as a second link, and a name already there is still never replaced.
int noRenameNoReplace(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

TEST_F(Folder, WithoutRenameNoReplaceTheFileIsLinkedUnderItsName) {
    JobFolder folder{dir.path(), noRenameNoReplace};
    std::ofstream(dir / "cards-20250301-193012.pdf") << "an older file";
    const Handover sent = folder.deliver(job(1, "%PDF-linked"));
    EXPECT_EQ(sent.text, "written to " + (dir / "cards-20250301-193012-2.pdf"));
    EXPECT_EQ(readFile(dir / "cards-20250301-193012-2.pdf"), "%PDF-linked");
    EXPECT_EQ(readFile(dir / "cards-20250301-193012.pdf"), "an older file");
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"cards-20250301-193012-2.pdf", "cards-20250301-193012.pdf"}))
        << "no part file left";
}

}  // namespace
