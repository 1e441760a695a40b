// Finished jobs go to their destination, to the keep folder when it does not take them, and wait
// in memory when neither does; nothing is dropped without a word.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ServeOutbox.h"
#include "ServeTesting.h"
#include "cards/CardReference.h"

namespace {

using namespace std::chrono_literals;

// A destination that answers from a script (the last answer repeats) and records what it was given.
class ScriptedDestination : public JobDestination {
   public:
    explicit ScriptedDestination(std::deque<Handover> answers) : answers_(std::move(answers)) {}

    Handover deliver(const FinishedJob& job) override {
        const std::lock_guard lock(mutex_);
        attempts_.push_back(job.number);
        Handover answer = answers_.front();
        if (answers_.size() > 1) answers_.pop_front();
        if (answer.done) taken_.push_back(job);
        return answer;
    }
    std::vector<int> attempts() const {
        const std::lock_guard lock(mutex_);
        return attempts_;
    }
    std::vector<FinishedJob> taken() const {
        const std::lock_guard lock(mutex_);
        return taken_;
    }
    bool waitForAttempts(std::size_t n) const {
        for (int i = 0; i < 500; ++i) {
            if (attempts().size() >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

   private:
    mutable std::mutex mutex_;
    std::deque<Handover> answers_;
    std::vector<int> attempts_;
    std::vector<FinishedJob> taken_;
};

const PaperSize kA4 = *paperByName("a4");
const Handover kTaken{true, "taken"};

// A card stream drawn as the service draws it, into a spool file of the test's own.
DrawnJob drawn(const std::string& stream) {
    static const serve_testing::TempDir spool;
    JobDrawing drawing{kA4, spool.path()};
    drawing.feed(stream);
    return drawing.finish();
}

struct Recorded {
    std::mutex mutex;
    std::vector<std::string> lines;
    Outbox::Log log() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
};

TEST(Outbox, DrawsEveryJobAsPdfAndDeliversThemInOrder) {
    ScriptedDestination spooler{{kTaken}};
    Recorded log;
    Outbox outbox{spooler, nullptr, 1h, log.log()};
    outbox.post(drawn(expectedRun(2, true, 0x5A0000)));    // one page
    outbox.post(drawn(expectedRun(10, false, 0xABCDEF)));  // two pages
    EXPECT_EQ(outbox.close(), 0u);

    const auto taken = spooler.taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].number, 1);
    EXPECT_EQ(taken[0].pages, 1);
    EXPECT_EQ(taken[1].number, 2);
    EXPECT_EQ(taken[1].pages, 2);
    for (const FinishedJob& job : taken) {
        ASSERT_TRUE(job.pdf);
        const std::string pdf = job.pdf->contents();
        EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
        EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
        EXPECT_EQ(job.paper, "a4");
    }
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"job 1 (1 page, a4): taken", "job 2 (2 pages, a4): taken"}));
}

TEST(Outbox, AJobTheDestinationRefusesGoesToTheKeepFolder) {
    ScriptedDestination spooler{{{false, "the spooler refused it: not accepting jobs"}, kTaken}};
    ScriptedDestination keep{{{true, "written to /keep/cards.pdf"}}};
    Recorded log;
    Outbox outbox{spooler, &keep, 1h, log.log()};
    outbox.post(drawn(expectedRun(2, true, 1)));
    ASSERT_TRUE(keep.waitForAttempts(1));
    outbox.post(drawn(expectedRun(2, true, 2)));
    EXPECT_EQ(outbox.close(), 0u);

    EXPECT_EQ(spooler.attempts(), (std::vector<int>{1, 2})) << "the next job tries the spooler again";
    EXPECT_EQ(keep.attempts(), (std::vector<int>{1}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"job 1 (1 page, a4): the spooler refused it: not "
                                                   "accepting jobs; written to /keep/cards.pdf instead",
                                                   "job 2 (1 page, a4): taken"}));
}

TEST(Outbox, AJobThatCanGoNowhereWaitsInMemoryAndIsTriedAgain) {
    const Handover full{false, "cannot write /out/cards.pdf: No space left on device"};
    ScriptedDestination folder{{full, full, full, kTaken}};
    Recorded log;
    Outbox outbox{folder, nullptr, 50ms, log.log()};
    outbox.post(drawn(expectedRun(2, true, 1)));
    ASSERT_TRUE(folder.waitForAttempts(4)) << "tried again without a new job or the end";
    EXPECT_EQ(outbox.close(), 0u);

    EXPECT_EQ(folder.attempts(), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(folder.taken().size(), 1u);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"job 1 (1 page, a4): cannot write /out/cards.pdf: No space left on "
                                        "device; kept and tried again every 0.05 s",
                                        "job 1 (1 page, a4): taken"}))
        << "one report for one reason";
}

TEST(Outbox, StoppingTriesEveryJobOnceMoreAndReportsThoseLost) {
    ScriptedDestination spooler{
        {{false, "the spooler refused it: gone"}, kTaken, {false, "the spooler refused it: gone"}}};
    ScriptedDestination keep{{{false, "cannot write /keep/cards.pdf: Read-only file system"}}};
    Recorded log;
    Outbox outbox{spooler, &keep, 1h, log.log()};
    outbox.post(drawn(expectedRun(2, true, 1)));
    ASSERT_TRUE(keep.waitForAttempts(1));
    outbox.post(drawn(expectedRun(2, true, 2)));  // posted right before the end: still drawn and tried
    EXPECT_EQ(outbox.close(), 1u);

    EXPECT_EQ(spooler.attempts().back(), 2) << "the job posted last was tried";
    ASSERT_EQ(spooler.taken().size(), 1u);
    EXPECT_EQ(spooler.taken()[0].number, 1) << "the waiting job went out at the end";
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(),
              "job 2 (1 page, a4): the spooler refused it: gone; cannot write /keep/cards.pdf: Read-only "
              "file system; "
              "lost: the service stopped before it could be delivered");
}

}  // namespace
