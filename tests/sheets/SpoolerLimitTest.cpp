// A scheduler that trickles: a stand-in on a domain socket of the test's own that answers every
// request with one byte every half second. Each delivery is given up at its time limit with the
// reason, and the service, stopped, ends within 30 seconds.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServeTesting.h"
#include "Spooler.h"
#include "cards/CardReference.h"

namespace {

using namespace serve_testing;
using Clock = std::chrono::steady_clock;

class TricklingScheduler {
   public:
    explicit TricklingScheduler(const std::string& path) : path_(path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        listening_ = listener_ >= 0 &&
                     ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_, 16) == 0;
        if (listening_) thread_ = std::thread([this] { serve(); });
    }
    ~TricklingScheduler() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    TricklingScheduler(const TricklingScheduler&) = delete;
    TricklingScheduler& operator=(const TricklingScheduler&) = delete;
    bool listening() const { return listening_; }
    int connections() const { return connections_; }

   private:
    // Every connection gets the same slow answer; what it sends is read and dropped. At most 240
    // bytes (two minutes) to any connection, and none after the test.
    void serve() {
        static const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 1000000\r\n\r\n" +
            std::string(200, '\x01');
        struct Peer {
            int fd;
            std::size_t sent;
        };
        std::vector<Peer> peers;
        auto next = Clock::now();
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    peers.push_back({fd, 0});
                    ++connections_;
                }
            }
            char drop[4096];
            for (Peer& p : peers)
                while (p.fd >= 0 && ::read(p.fd, drop, sizeof drop) > 0) {
                }
            if (Clock::now() < next) continue;
            next += std::chrono::milliseconds{500};
            for (Peer& p : peers) {
                if (p.fd < 0) continue;
                if (p.sent >= 240 || ::send(p.fd, &answer[p.sent % answer.size()], 1, MSG_NOSIGNAL) != 1) {
                    ::close(p.fd);
                    p.fd = -1;
                    continue;
                }
                ++p.sent;
            }
        }
        for (Peer& p : peers)
            if (p.fd >= 0) ::close(p.fd);
    }

    std::string path_;
    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST(SpoolerLimit, ADeliveryToATricklingSchedulerIsGivenUpAtItsLimit) {
    TempDir dir;
    TricklingScheduler scheduler{dir / "cups.sock"};
    ASSERT_TRUE(scheduler.listening());
    cupsSetServer((dir / "cups.sock").c_str());
    Spooler spooler{"cards", std::chrono::seconds{2}};
    FinishedJob job;
    job.number = 1;
    job.name = "job-test-1";
    job.pdf = SpoolFile::holding(dir.path(), "%PDF-1.4 not much of one");
    for (const bool looked : {false, true}) {
        job.mayBeThere = looked;  // the lookup of a job by its name is bounded as well
        const auto began = Clock::now();
        const Handover sent = spooler.deliver(job);
        const auto took = Clock::now() - began;
        EXPECT_FALSE(sent.done);
        EXPECT_TRUE(sent.unanswered);
        EXPECT_FALSE(sent.refused);
        EXPECT_EQ(sent.text, "the spooler did not take it: the scheduler at " + (dir / "cups.sock") +
                                 " did not answer within 2 s");
        EXPECT_LT(took, std::chrono::milliseconds{2500})
            << "a delivery took " << std::chrono::duration<double>(took).count() << " s";
    }
    const auto began = Clock::now();
    EXPECT_FALSE(spooler.lookUpPaper());
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds{2500});
    EXPECT_GE(scheduler.connections(), 3);
    cupsSetServer(nullptr);
}

// The real program, its default time limit, the stand-in scheduler for the spooler: a run is given
// up on with the reason, and a stop ends within 30 s.
TEST(SpoolerLimit, TheServiceStopsWithinThirtySecondsAtATricklingScheduler) {
    TempDir dir;
    TricklingScheduler scheduler{dir / "cups.sock"};
    ASSERT_TRUE(scheduler.listening());
    const std::string fifo = dir / "printer";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("CUPS_SERVER", (dir / "cups.sock").c_str(), 1);
    Child server{{CALLORA_SHEETS_BINARY, "--serve", fifo, "--spool", dir / "spool", "--quiet-time", "0.2"},
                 "/dev/null",
                 dir / "stdout",
                 dir / "stderr"};
    ::unsetenv("CUPS_SERVER");
    const auto log = [&] { return readFile(dir / "stderr"); };
    ASSERT_TRUE(waitUntil([&] { return log().find("serving") != std::string::npos; }, 30s)) << log();
    {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::string run = expectedRun(2, true, 5);
        ASSERT_EQ(::write(writer, run.data(), run.size()), static_cast<ssize_t>(run.size()));
        ::close(writer);
    }
    ASSERT_TRUE(waitUntil(
        [&] { return log().find("did not answer within 10 s; kept and tried again") != std::string::npos; },
        40s))
        << log();
    const auto began = Clock::now();
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(40s), 0) << log();
    EXPECT_LT(Clock::now() - began, 30s) << log();
    EXPECT_EQ(namesIn(dir / "spool/outgoing").size(), 1u) << "the job waits for the next start\n" << log();
}

}  // namespace
