// Finished jobs go to their destination, to the keep folder when it does not take them, and wait
// in their spool files when neither does; nothing is dropped without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ServeOutbox.h"
#include "ServeTesting.h"
#include "cards/CardReference.h"

namespace {

using namespace std::chrono_literals;

// A destination that answers from a script (the last answer repeats) and records what it was given.
class ScriptedDestination : public JobDestination {
   public:
    // The script must hold at least one answer, since deliver() reads the front of the queue
    // unchecked.
    explicit ScriptedDestination(std::deque<Handover> answers) : answers_(std::move(answers)) {}

    Handover deliver(const FinishedJob& job) override {
        // The outbox calls this on its delivery thread while the test's own thread reads the
        // records, so every access to them takes the lock.
        const std::lock_guard lock(mutex_);
        attempts_.push_back(job.number);
        Handover answer = answers_.front();
        // The last answer is never popped, which is what makes it repeat: {full, full, full,
        // kTaken} refuses three times and then takes whatever comes.
        if (answers_.size() > 1) answers_.pop_front();
        // Refused jobs show up in attempts_ only. The job is stored as a copy, so a test can look
        // at it after the outbox has closed.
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
    // Polls for about five seconds at most, 500 looks 10 ms apart. It must not hold mutex_ itself:
    // attempts() locks it, and a std::mutex cannot be locked twice by one thread. True means that
    // deliver() has been entered n times, not that the outbox has already logged the outcome.
    bool waitForAttempts(std::size_t n) const {
        for (int i = 0; i < 500; ++i) {
            if (attempts().size() >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

   private:
    // Mutable so that the const readers can lock it.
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
    static const SpoolPlaces places{{spool.path()}};
    JobDrawing drawing{kA4, places, newJobName()};
    drawing.feed(stream);
    return drawing.finish();
}

// The function log() returns keeps a pointer to this object, so a Recorded has to be declared
// before the Outbox that uses it and so outlive it. The tests read lines without the lock, and
// therefore only after close().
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
    // With a retry time of an hour no timed retry falls within the test; what happens comes from
    // the posts and from close().
    Outbox outbox{spooler, nullptr, 1h, log.log()};
    outbox.post(drawn(expectedRun(2, true, 0x5A0000)));    // one page
    outbox.post(drawn(expectedRun(10, false, 0xABCDEF)));  // two pages
    // close() returns the number of jobs lost. The checks below also count on both deliveries
    // being over when it returns.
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
        // The header and the end marker together show that the file was finished, not merely
        // begun.
        EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
        EXPECT_EQ(job.paper, "a4");
    }
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"job 1 (1 page, a4): taken", "job 2 (2 pages, a4): taken"}));
}

TEST(Outbox, AJobTheDestinationRefusesGoesToTheKeepFolder) {
    ScriptedDestination spooler{{{false, "the spooler refused it: not accepting jobs", false, true}, kTaken}};
    ScriptedDestination keep{{{true, "written to /keep/cards.pdf"}}};
    Recorded log;
    Outbox outbox{spooler, &keep, 1h, log.log()};
    DrawnJob first = drawn(expectedRun(2, true, 1));
    const std::string spooled = first.path;
    EXPECT_TRUE(std::filesystem::exists(spooled));
    outbox.post(std::move(first));
    ASSERT_TRUE(keep.waitForAttempts(1));
    outbox.post(drawn(expectedRun(2, true, 2)));
    EXPECT_EQ(outbox.close(), 0u);
    EXPECT_FALSE(std::filesystem::exists(spooled)) << "a kept job leaves no spool file";

    EXPECT_EQ(spooler.attempts(), (std::vector<int>{1, 2})) << "the next job tries the spooler again";
    EXPECT_EQ(keep.attempts(), (std::vector<int>{1}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"job 1 (1 page, a4): the spooler refused it: not "
                                                   "accepting jobs; written to /keep/cards.pdf instead",
                                                   "job 2 (1 page, a4): taken"}));
}

TEST(Outbox, AJobThatCanGoNowhereWaitsAndIsTriedAgain) {
    const Handover full{false, "cannot write /out/cards.pdf: No space left on device"};
    ScriptedDestination folder{{full, full, full, kTaken}};
    Recorded log;
    Outbox outbox{folder, nullptr, 50ms, log.log()};
    outbox.post(drawn(expectedRun(2, true, 1)));
    // Waiting for all four attempts before close() matters: close() makes a last try of its own,
    // which could otherwise pass for a timed one.
    ASSERT_TRUE(folder.waitForAttempts(4)) << "tried again without a new job or the end";
    EXPECT_EQ(outbox.close(), 0u);

    EXPECT_EQ(folder.attempts(), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(folder.taken().size(), 1u);
    // Four attempts give two lines: the second and third refusals have the same reason as the
    // first and add nothing.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"job 1 (1 page, a4): cannot write /out/cards.pdf: No space left on "
                                        "device; kept and tried again every 0.05 s",
                                        "job 1 (1 page, a4): taken"}))
        << "one report for one reason";
}

TEST(Outbox, StoppingTriesEveryJobOnceMoreAndLeavesThoseLeftInTheirSpoolFiles) {
    const Handover gone{false, "the spooler refused it: gone", false, true};
    ScriptedDestination spooler{{gone, kTaken, gone}};
    ScriptedDestination keep{{{false, "cannot write /keep/cards.pdf: Read-only file system"}}};
    Recorded log;
    Outbox outbox{spooler, &keep, 1h, log.log()};
    outbox.post(drawn(expectedRun(2, true, 1)));
    ASSERT_TRUE(keep.waitForAttempts(1));
    DrawnJob last = drawn(expectedRun(2, true, 2));
    const std::string spooled = last.path;
    outbox.post(std::move(last));  // posted right before the end: still drawn and tried
    EXPECT_EQ(outbox.close(), 0u);
    EXPECT_TRUE(std::filesystem::exists(spooled));

    EXPECT_EQ(spooler.attempts().back(), 2) << "the job posted last was tried";
    ASSERT_EQ(spooler.taken().size(), 1u);
    EXPECT_EQ(spooler.taken()[0].number, 1) << "the waiting job went out at the end";
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(),
              "job 2 (1 page, a4): the spooler refused it: gone; cannot write /keep/cards.pdf: Read-only "
              "file system; left in " +
                  spooled + " for the next start");
}

}  // namespace

namespace {

// A destination that fails the way a bug inside one does: it throws.
class ThrowingDestination : public JobDestination {
   public:
    Handover deliver(const FinishedJob&) override {
        // Counted before the throw, as nothing after it would run.
        ++attempts;
        throw std::runtime_error("out of luck");
    }
    std::atomic<int> attempts{0};
};

// A failure that is no refusal waits: the job is neither kept nor lost.
TEST(Outbox, AThrowOnTheDeliveryThreadIsThatJobsFailureAndTheJobWaits) {
    ThrowingDestination spooler;
    ScriptedDestination keep{{{true, "written to /keep/cards.pdf"}}};
    Recorded log;
    DrawnJob first = drawn(expectedRun(2, true, 1));
    const std::string spooled = first.path;
    {
        Outbox outbox{spooler, &keep, 1h, log.log()};
        outbox.post(std::move(first));
        outbox.post(drawn(expectedRun(2, true, 2)));
        // The first failure is logged while the service runs, not at the close.
        const auto firstLogged = [&] {
            const std::lock_guard lock(log.mutex);
            return !log.lines.empty();
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!firstLogged() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(outbox.close(), 0u);
    }
    EXPECT_GE(spooler.attempts, 2) << "the service went on after the first throw";
    EXPECT_TRUE(keep.attempts().empty());
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front(),
              "job 1 (1 page, a4): failed: out of luck; kept and tried again every 3600 s");
    EXPECT_NE(
        std::find(log.lines.begin(), log.lines.end(),
                  "job 1 (1 page, a4): failed: out of luck; left in " + spooled + " for the next start"),
        log.lines.end());
    EXPECT_TRUE(std::filesystem::exists(spooled));
}

// A job the renderer could not draw is reported and counted lost; it is never delivered.
TEST(Outbox, AJobThatCouldNotBeDrawnIsReportedLostAndNotDelivered) {
    ScriptedDestination spooler{{kTaken}};
    Recorded log;
    Outbox outbox{spooler, nullptr, 1h, log.log()};
    DrawnJob failed;
    failed.pages = 3;
    failed.paper = "a4";
    failed.failure = "cannot draw it in /spool: No space left on device";
    // The failed job still uses up number 1, so the next one is job 2 and the only one the
    // destination sees.
    outbox.post(failed);
    outbox.post(drawn(expectedRun(2, true, 4)));
    EXPECT_EQ(outbox.close(), 1u);
    EXPECT_EQ(spooler.attempts(), (std::vector<int>{2}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "job 1 (3 pages, a4): cannot draw it in /spool: No space left on device; lost",
                             "job 2 (1 page, a4): taken"}));
}

// A destination that takes its whole time limit and then says it got no answer, as the spooler does
// with a scheduler that hangs.
class SilentDestination : public JobDestination {
   public:
    Handover deliver(const FinishedJob& job) override {
        {
            // The lock is released before the sleep, so that the test can see the attempt while
            // the delivery is still hanging.
            const std::lock_guard lock(mutex_);
            attempts_.push_back(job.number);
        }
        started_.notify_all();
        std::this_thread::sleep_for(300ms);  // its time limit, the input here
        // The third value, which the other destinations here leave out, sets silence apart from a
        // refusal.
        return {false, "the spooler did not take it: the scheduler did not answer within 0.3 s", true};
    }
    void waitForFirstAttempt() {
        std::unique_lock lock(mutex_);
        // The condition also covers an attempt that was recorded before this wait began.
        started_.wait(lock, [this] { return !attempts_.empty(); });
    }
    std::vector<int> attempts() {
        const std::lock_guard lock(mutex_);
        return attempts_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable started_;
    std::vector<int> attempts_;
};

TEST(Outbox, AStopWhileADeliveryHangsTriesTheSilentDestinationNoMore) {
    SilentDestination spooler;
    ScriptedDestination keep{{{true, "written to /keep/cards.pdf"}}};
    Recorded log;
    Outbox outbox{spooler, &keep, 1h, log.log()};
    outbox.post(drawn(expectedRun(2, true, 1)));
    spooler.waitForFirstAttempt();
    outbox.post(drawn(expectedRun(2, true, 2)));  // these come while the first one hangs
    outbox.post(drawn(expectedRun(2, true, 3)));
    EXPECT_EQ(outbox.close(), 0u);
    EXPECT_EQ(spooler.attempts(), (std::vector<int>{1})) << "one bounded try, then no more";
    EXPECT_TRUE(keep.attempts().empty()) << "a scheduler that does not answer has refused nothing";
    ASSERT_EQ(log.lines.size(), 4u);
    for (int job = 1; job <= 3; ++job)
        EXPECT_TRUE(
            log.lines.at(static_cast<std::size_t>(job))
                .starts_with("job " + std::to_string(job) +
                             " (1 page, a4): the spooler did not take it: the scheduler did not answer "
                             "within 0.3 s; left in "))
            << log.lines.at(static_cast<std::size_t>(job));
}

}  // namespace
