// The real callora-sheets serving a FIFO into a folder, with a writer that behaves like the caller:
// it opens the FIFO once, without waiting, and prints any number of runs before it closes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "ServeTesting.h"
#include "cards/CardReference.h"

namespace {

using namespace serve_testing;

// The caller's side of the FIFO.
class Writer {
   public:
    explicit Writer(const std::string& fifo) : fd_(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Writer() { close(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    // The bytes written that the reader has not taken yet.
    int unread() const {
        int bytes = -1;
        return ::ioctl(fd_, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    bool write(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN) return false;
            pollfd out{fd_, POLLOUT, 0};
            if (::poll(&out, 1, 5000) != 1) return false;
        }
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

   private:
    int fd_;
};

class Serving : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ::setenv("PAPERSIZE", "a4", 1);  // the paper the jobs' lines name
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::filesystem::create_directory(out);
    }
    // Serves the FIFO into `folder` with a quiet time and a retry time of 0.2 s.
    void start(const std::string& folder) {
        server.emplace(
            std::vector<std::string>{CALLORA_SHEETS_BINARY, "--serve", fifo, "--out", folder, "--spool",
                                     dir / "spool", "--quiet-time", "0.2", "--retry", "0.2"},
            "/dev/null", dir / "stdout", dir / "stderr");
        ASSERT_TRUE(waitUntil([&] { return log().find("serving") != std::string::npos; })) << log();
    }
    std::string log() const { return readFile(dir / "stderr"); }
    std::vector<std::string> pdfs(const std::string& folder) const {
        std::vector<std::string> names;
        for (const std::string& name : namesIn(folder))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) names.push_back(name);
        return names;
    }
    bool waitForPdfs(const std::string& folder, std::size_t count,
                     std::chrono::milliseconds limit = 10s) const {
        return waitUntil([&] { return pdfs(folder).size() >= count; }, limit);
    }
    // The page counts of the files the jobs were written to, by job number, as the log names them.
    std::vector<int> pagesOfJobs() const {
        std::vector<int> pages;
        const std::string text = log();
        for (int job = 1;; ++job) {
            const std::size_t at = text.find("job " + std::to_string(job) + " (");
            const std::size_t file = text.find("written to ", at);
            if (at == std::string::npos || file == std::string::npos) return pages;
            const std::size_t begin = file + std::string_view("written to ").size();
            pages.push_back(pdfPages(text.substr(begin, text.find('\n', begin) - begin)));
        }
    }

    TempDir dir;
    const std::string fifo = dir / "printer";
    const std::string out = dir / "out";
    std::optional<Child> server;
};

TEST_F(Serving, TwoRunsThroughOneOpenFifoBecomeTwoPdfs) {
    start(out);
    Writer caller{fifo};
    ASSERT_TRUE(caller.isOpen());
    ASSERT_TRUE(caller.write(expectedRun(10, true, 0xABCDEF)));  // two pages
    ASSERT_TRUE(waitForPdfs(out, 1)) << log();
    ASSERT_TRUE(caller.write(expectedRun(2, false, 0x5A0000)));  // one page
    ASSERT_TRUE(waitForPdfs(out, 2)) << log();

    // Both ended while the writer still held the FIFO open, by the quiet time after the form feed.
    EXPECT_EQ(pagesOfJobs(), (std::vector<int>{2, 1})) << log();
    EXPECT_NE(log().find("job 1 (2 pages, a4): written to " + out + "/cards-"), std::string::npos) << log();
    EXPECT_NE(log().find("job 2 (1 page, a4): written to " + out + "/cards-"), std::string::npos) << log();
    caller.close();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << log();
    EXPECT_EQ(pdfs(out).size(), 2u) << "nothing more at the end";
}

TEST_F(Serving, AWriterThatGoesAwayAndComesBackIsPickedUpWithoutSpinning) {
    start(out);
    {
        Writer first{fifo};
        ASSERT_TRUE(first.write(expectedRun(2, true, 1)));
    }  // gone right after the form feed: the job ends with the writer
    ASSERT_TRUE(waitForPdfs(out, 1)) << log();

    // Nobody writes, so nothing runs: the service is found asleep, with its processor time unchanged,
    // at twenty looks in a row. A service that spins never is, however busy the machine.
    int looks = 0;
    auto time = server->cpuTime();
    EXPECT_TRUE(waitUntil([&] {
        const auto now = server->cpuTime();
        looks = server->asleep() && now == time ? looks + 1 : 0;
        time = now;
        return looks == 20;
    })) << "still running while nobody writes";

    {
        Writer second{fifo};
        ASSERT_TRUE(second.isOpen()) << "the FIFO has a reader again";
        const std::string run = expectedRun(10, true, 2);
        ASSERT_TRUE(second.write(run.substr(0, run.size() - 200)));
    }  // gone in the middle of the last card: what came is the job
    ASSERT_TRUE(waitForPdfs(out, 2)) << log();
    EXPECT_EQ(pagesOfJobs(), (std::vector<int>{1, 2})) << log();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << log();
}

TEST_F(Serving, StoppingKeepsTheJobInProgress) {
    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string folder = out + "/" + std::to_string(signal);
        std::filesystem::create_directory(folder);
        start(folder);
        Writer caller{fifo};
        const std::string run = expectedRun(10, true, 3);
        ASSERT_TRUE(caller.write(run.substr(0, run.size() - 200)));  // no form feed at the end yet
        // Everything read, and nothing left to wait for but more: no job will end by itself.
        ASSERT_TRUE(waitUntil([&] { return caller.unread() == 0 && server->idleWithoutATimer(); })) << log();
        EXPECT_TRUE(pdfs(folder).empty()) << "the run is not over";
        server->signal(signal);
        EXPECT_EQ(server->wait(), 0) << log();
        EXPECT_EQ(pagesOfJobs(), (std::vector<int>{2})) << "signal " << signal << "\n" << log();
    }
}

// A run has come for a full disk (a tmpfs of 64 KiB, filled) and waits in its spool file.
class ServingAFullDisk : public Serving {
   protected:
    void SetUp() override {
        Serving::SetUp();
        if (!disk.mounted())
            GTEST_SKIP()
                << "no right to mount a tmpfs here; the retrying is tested with a scripted destination";
        start(disk_);
        disk.fill("filler");
        caller.emplace(fifo);
        ASSERT_TRUE(caller->write(expectedRun(2, true, 4)));
        const std::string report = "job 1 (1 page, a4): cannot write in " + disk_ +
                                   ": No space left on device; kept and tried again";
        ASSERT_TRUE(waitUntil([&] { return log().find(report) != std::string::npos; })) << log();
    }
    const std::string disk_ = dir / "disk";
    SmallDisk disk{disk_, 64};
    std::optional<Writer> caller;
};

TEST_F(ServingAFullDisk, TheJobWaitsUntilItCanBeWritten) {
    // Tried again twice more, each time a part file made and removed when it would not fit.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, disk_.c_str(), IN_DELETE), 0);
    for (int removed = 0; removed < 2;) {
        pollfd ready{watch, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "not tried again\n" << log();
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            removed += (event->mask & IN_DELETE) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_TRUE(pdfs(disk_).empty());

    std::filesystem::remove(disk_ + "/filler");
    ASSERT_TRUE(waitForPdfs(disk_, 1)) << log();
    EXPECT_EQ(pagesOfJobs(), (std::vector<int>{1}));
    EXPECT_EQ(namesIn(disk_).size(), 1u) << "no piece of a file left";
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << log();
}

// The job stays in the spool folder, and the next start delivers it.
TEST_F(ServingAFullDisk, AJobStillWaitingWhenTheServiceStopsStaysForTheNextStart) {
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << log();
    const std::vector<std::string> left = pdfs(dir / "spool/outgoing");
    ASSERT_EQ(left.size(), 1u) << log();
    EXPECT_NE(
        log().find("job 1 (1 page, a4): cannot write in " + disk_ + ": No space left on device; left in " +
                   dir / ("spool/outgoing/" + left[0]) + " for the next start"),
        std::string::npos)
        << log();
    std::filesystem::remove(disk_ + "/filler");
    start(disk_);
    ASSERT_TRUE(waitForPdfs(disk_, 1)) << log();
    EXPECT_EQ(pdfPages(disk_ + "/" + pdfs(disk_)[0]), 1);
    ASSERT_TRUE(waitUntil([&] { return pdfs(dir / "spool/outgoing").empty(); })) << log();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << log();
}

}  // namespace

namespace {

// The most memory the program has held so far, from its VmHWM.
long peakKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string all;
    all.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) all += piece;
    return all;
}

// Junk that anyone in group lp can write into the FIFO: tens of megabytes of line feeds, a quarter
// of a million form feeds, and one spot printed over four million times. The job is drawn as it
// comes, a page at a time, so the service never holds more than a page.
TEST_F(Serving, JunkDoesNotExhaustMemory) {
    start(out);
    Writer caller{fifo};
    ASSERT_TRUE(caller.isOpen());
    const std::string lineFeeds(std::size_t{32} << 20, '\n');
    ASSERT_TRUE(caller.write(lineFeeds));
    ASSERT_TRUE(caller.write(std::string(std::size_t{256} << 10, '\x0c')));
    ASSERT_TRUE(caller.write(repeated("X\r", std::size_t{2} << 20) + "\x0c\r\n"));
    ASSERT_TRUE(waitForPdfs(out, 1, 60s)) << log();
    const long peak = peakKilobytes(server->pid());
    EXPECT_EQ(pagesOfJobs(), (std::vector<int>{1})) << log();
    EXPECT_LT(peak, 64 * 1024) << "kB at the most";
    std::cout << "peak resident memory: " << peak << " kB\n";
    caller.close();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << log();
}

// A run of nothing but line and form feeds prints nothing: no page, no job.
TEST_F(Serving, AStreamWithoutAnythingPrintedGivesNoJob) {
    start(out);
    {
        Writer caller{fifo};
        ASSERT_TRUE(caller.write(std::string(100000, '\n') + repeated("\x0c\r\n", 1000)));
    }
    ASSERT_TRUE(waitUntil([&] { return log().find("nothing to print") != std::string::npos; })) << log();
    EXPECT_TRUE(pdfs(out).empty()) << log();
    {
        Writer caller{fifo};
        ASSERT_TRUE(caller.write(expectedRun(2, true, 5)));
    }
    ASSERT_TRUE(waitForPdfs(out, 1)) << log();
    EXPECT_NE(log().find("job 1 (1 page"), std::string::npos) << "the first job with a page is job 1\n"
                                                              << log();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << log();
}

// A FIFO that is not there is made for the service (mode 0660) and removed when it stops; one that
// was there before stays.
TEST_F(Serving, MakesItsOwnFifoAndRemovesItWhenItStops) {
    const std::string own = dir / "own-printer";
    server.emplace(
        std::vector<std::string>{CALLORA_SHEETS_BINARY, "--serve", own, "--out", out, "--quiet-time", "0.2"},
        "/dev/null", dir / "stdout", dir / "stderr");
    ASSERT_TRUE(waitUntil([&] { return log().find("serving") != std::string::npos; })) << log();
    struct stat made {};
    ASSERT_EQ(::stat(own.c_str(), &made), 0) << log();
    EXPECT_TRUE(S_ISFIFO(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0660u);
    {
        Writer caller{own};
        ASSERT_TRUE(caller.write(expectedRun(2, true, 6)));
    }
    ASSERT_TRUE(waitForPdfs(out, 1)) << log();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << log();
    EXPECT_FALSE(std::filesystem::exists(own)) << "a stopped service leaves no FIFO behind";

    start(out);  // the test's own FIFO, made before
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << log();
    EXPECT_TRUE(std::filesystem::exists(fifo)) << "a FIFO the service did not make is not its to remove";
}

// The FIFO removed while a writer prints: the run is delivered, and the service, which can take no
// new writer, says so and ends with status 1.
TEST_F(Serving, AFifoRemovedWhileServingEndsTheServiceAfterTheRun) {
    start(out);
    {
        Writer caller{fifo};
        ASSERT_TRUE(caller.write(expectedRun(2, true, 7)));
        std::filesystem::remove(fifo);
    }
    EXPECT_EQ(server->wait(), 1) << log();
    EXPECT_EQ(pagesOfJobs(), (std::vector<int>{1})) << log();
    EXPECT_NE(log().find("cannot open " + fifo + ": No such file or directory"), std::string::npos) << log();
}

}  // namespace
