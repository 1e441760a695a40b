// The FIFO wait and read failing under the service: it says so, delivers the run it had, and ends
// with false. The system calls are the seam; the FIFO, the writer and the folder are real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JobFolder.h"
#include "ServeFifo.h"
#include "ServeTesting.h"
#include "cards/CardReference.h"

namespace {

using namespace serve_testing;

std::atomic<int> readsBeforeFailing{0};
std::atomic<int> pollsBeforeFailing{0};

// Reads as the system does, 1000 bytes at most, until the count runs out; then fails with EIO.
ssize_t failingRead(int fd, void* buffer, std::size_t size) {
    if (readsBeforeFailing.fetch_sub(1) <= 0) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buffer, std::min<std::size_t>(size, 1000));
}

int failingPoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    if (pollsBeforeFailing.fetch_sub(1) <= 0) {
        errno = ENOMEM;
        return -1;
    }
    return ::ppoll(fds, count, timeout, mask);
}

struct CallFailure {
    const char* name;
    FifoCalls calls;
    int reads;           // reads that work before the failing one
    int polls;           // waits that work before the failing one
    std::string report;  // the line that names the failure, after the FIFO's path
    int pages;           // of the run that was in progress
};
void PrintTo(const CallFailure& c, std::ostream* os) {
    *os << c.name;
}

class FifoCallFails : public testing::TestWithParam<CallFailure> {};

TEST_P(FifoCallFails, IsReportedAndTheRunInProgressIsDelivered) {
    const CallFailure& c = GetParam();
    TempDir dir;
    const std::string fifo = dir / "printer";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "out");
    JobFolder folder{dir / "out"};
    std::mutex mutex;
    std::vector<std::string> lines;
    const Outbox::Log log = [&](const std::string& line) {
        const std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    readsBeforeFailing = c.reads;
    pollsBeforeFailing = c.polls;

    // The writer has written a whole run before the service begins to read.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // keeps the FIFO open without a reader
    ASSERT_GE(writer, 0);
    const std::string run = expectedRun(10, true, 9);
    ASSERT_EQ(::write(writer, run.data(), run.size()), static_cast<ssize_t>(run.size()));

    StopSignals stop;
    Outbox outbox{folder, nullptr, 1h, log};
    const JobDrafting drafting{[] { return *paperByName("a4"); }, {{dir.path()}}};
    EXPECT_FALSE(serveFifo(fifo, -1, 10s, drafting, outbox, stop, log, "serving", c.calls));
    EXPECT_EQ(outbox.close(), 0u);
    ::close(writer);

    const std::lock_guard lock(mutex);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "serving");
    EXPECT_EQ(lines[1], c.report + " " + fifo + ": " +
                            (c.polls == 0 ? "Cannot allocate memory" : "Input/output error"));
    if (c.pages > 0) {
        ASSERT_EQ(lines.size(), 3u);
        const std::string title = "job 1 (" + std::to_string(c.pages) + (c.pages == 1 ? " page" : " pages");
        EXPECT_EQ(lines[2].rfind(title + ", a4): written to ", 0), 0u) << lines[2];
    } else {
        EXPECT_EQ(lines.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FifoCallFails,
    testing::Values(
        // The bytes already in the FIFO are still read: the whole run.
        CallFailure{"WaitFailsAtOnce", {failingPoll, ::read}, 100, 0, "cannot wait for", 2},
        // Two reads of 1000 bytes: the run's first page, in part.
        CallFailure{"ReadFailsInTheMiddleOfTheRun", {::ppoll, failingRead, false}, 2, 100, "cannot read", 1}),
    [](const testing::TestParamInfo<CallFailure>& test) { return std::string(test.param.name); });

}  // namespace
