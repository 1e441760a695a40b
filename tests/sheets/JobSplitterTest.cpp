// How the endless stream of the printer FIFO is cut into print jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobSplitter.h"

namespace {

using namespace std::chrono_literals;
using Clock = JobSplitter::Clock;

constexpr auto kQuiet = 200ms;
const Clock::time_point t0{};

struct Burst {
    std::chrono::milliseconds at;
    std::string bytes;
};
struct SplitCase {
    const char* name;
    std::vector<Burst> bursts;
    std::chrono::milliseconds checkAt;  // when the jobs are collected
    std::vector<std::string> jobs;      // the jobs that are due by then, in order
    std::string left;                   // what a writer that goes away leaves behind
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class Split : public testing::TestWithParam<SplitCase> {};

// The bursts arrive in order; after each, and at checkAt, every due job is collected.
TEST_P(Split, EndsAJobAfterAQuietTimeThatFollowsAFormFeed) {
    const SplitCase& c = GetParam();
    JobSplitter splitter{kQuiet};
    // The bytes fed since the last cut; a job is as many of them as the splitter says.
    std::string pending;
    const auto cut = [&pending](std::size_t bytes) {
        std::string job = pending.substr(0, bytes);
        pending.erase(0, bytes);
        return job;
    };
    std::vector<std::string> jobs;
    auto collect = [&](Clock::time_point now) {
        while (auto job = splitter.takeDue(now)) jobs.push_back(cut(*job));
    };
    for (const Burst& b : c.bursts) {
        collect(t0 + b.at);
        splitter.feed(b.bytes, t0 + b.at);
        pending += b.bytes;
    }
    collect(t0 + c.checkAt);
    EXPECT_EQ(jobs, c.jobs);
    const auto left = splitter.takeAll();
    EXPECT_EQ(left ? cut(*left) : "(none)", c.left.empty() ? "(none)" : c.left);
    EXPECT_EQ(pending, "") << "every byte belongs to a job";
    EXPECT_FALSE(splitter.takeAll()) << "a job is taken once";
}

const std::string kPage = "\x12\x0e    page\r\n\r\n";
const std::string kFf = "\x0c\r\n";

INSTANTIATE_TEST_SUITE_P(
    Streams, Split,
    testing::Values(SplitCase{"QuietAfterFormFeed", {{0ms, kPage + kFf}}, 200ms, {kPage + kFf}, ""},
                    SplitCase{"NotQuietLongEnough", {{0ms, kPage + kFf}}, 199ms, {}, kPage + kFf},
                    SplitCase{"QuietWithoutFormFeedKeepsWaiting", {{0ms, kPage}}, 60s, {}, kPage},
                    // A page break inside a run: the next page arrives before the quiet time is up.
                    SplitCase{"PageBreakInsideARun",
                              {{0ms, kPage + kFf}, {150ms, kPage + kFf}},
                              349ms,
                              {},
                              kPage + kFf + kPage + kFf},
                    SplitCase{"TwoRuns",
                              {{0ms, kPage + kFf}, {500ms, kPage + kPage + kFf}},
                              700ms,
                              {kPage + kFf, kPage + kPage + kFf},
                              ""},
                    // The line end after the form feed may come in a piece of its own; it belongs to the job
                    // and restarts the quiet time.
                    SplitCase{"LineEndAfterFormFeedApart",
                              {{0ms, kPage + "\x0c"}, {100ms, "\r"}, {150ms, "\n"}},
                              349ms,
                              {},
                              kPage + kFf},
                    SplitCase{"LineEndAfterFormFeedThenQuiet",
                              {{0ms, kPage + "\x0c"}, {100ms, "\r\n"}, {400ms, kPage}},
                              400ms,
                              {kPage + kFf},
                              kPage},
                    // Text after the form feed is the next page of the same job.
                    SplitCase{"TextAfterFormFeed", {{0ms, kPage + kFf + "x"}}, 60s, {}, kPage + kFf + "x"},
                    SplitCase{"ByteByByteFormFeed",
                              {{0ms, "a"}, {1ms, "\x0c"}, {2ms, "\r"}, {3ms, "\n"}},
                              203ms,
                              {"a" + kFf},
                              ""},
                    SplitCase{"NothingSent", {}, 60s, {}, ""}),
    [](const testing::TestParamInfo<SplitCase>& test) { return std::string(test.param.name); });

TEST(Split, TheDeadlineIsWhenTheJobInProgressEnds) {
    JobSplitter splitter{kQuiet};
    EXPECT_FALSE(splitter.deadline()) << "nothing pending";
    splitter.feed(kPage, t0);
    EXPECT_FALSE(splitter.deadline()) << "no form feed yet";
    splitter.feed(kFf, t0 + 50ms);
    EXPECT_EQ(splitter.deadline(), t0 + 250ms);
    splitter.feed("x", t0 + 60ms);
    EXPECT_FALSE(splitter.deadline()) << "a new page began";
    splitter.feed(kFf, t0 + 70ms);
    ASSERT_TRUE(splitter.takeDue(t0 + 270ms));
    EXPECT_FALSE(splitter.deadline()) << "the job was taken";
}

}  // namespace
