// Printer failures end the run through the error stop with the message of the failure: with the
// printer's status lines given through a test device, and with real kernel objects standing in
// for the printer (a missing path, FIFOs, /dev/full).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "printer/PrinterDevice.h"
#include "support/PrintingScripts.h"

namespace {

using namespace std::chrono_literals;

struct StatusCase {
    const char* name;
    int errnoValue;
    std::optional<int> statusLines;
    const char* message;
};
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.message;
}

class PrinterFailure : public testing::TestWithParam<StatusCase> {};

TEST_P(PrinterFailure, EndsTheRunWithItsMessage) {
    const StatusCase& c = GetParam();
    ProgramHarness h;
    h.printerDevice.failAt = 500;  // part-way through the first pair
    h.printerDevice.writeError = c.errnoValue;
    h.printerDevice.statusLines = c.statusLines;
    scriptPrintingToErrorStop(h, "20");
    ASSERT_TRUE(h.run());
    expectErrorStop(h, c.message);
    EXPECT_EQ(h.printerDevice.bytes().size(), 500u) << "bytes taken before the failure stay sent";
    EXPECT_EQ(h.printerDevice.closes(), 1) << "the end of the run closes the printer";
}

constexpr int kReady = LP_PSELECD | LP_PERRORP;  // on line, no fault, paper in

INSTANTIATE_TEST_SUITE_P(
    Conditions, PrinterFailure,
    testing::Values(StatusCase{"PaperOutStatus", EIO, kReady | LP_POUTPA, "Out of paper"},
                    StatusCase{"OffLine", EIO, LP_PERRORP, "Device timeout"},
                    StatusCase{"Fault", EIO, LP_PSELECD, "Device fault"},
                    StatusCase{"EioWithReadyStatus", EIO, kReady, "Device I/O error"},
                    StatusCase{"EioWithoutStatus", EIO, std::nullopt, "Device unavailable"},
                    StatusCase{"NoSpace", ENOSPC, std::nullopt, "Out of paper"},
                    StatusCase{"NoProgress", ETIMEDOUT, std::nullopt, "Device timeout"},
                    StatusCase{"DeviceGone", ENODEV, std::nullopt, "Device unavailable"},
                    StatusCase{"ReaderGone", EPIPE, std::nullopt, "Device unavailable"},
                    StatusCase{"OtherError", EFBIG, std::nullopt, "Device I/O error"}),
    [](const testing::TestParamInfo<StatusCase>& test) { return std::string(test.param.name); });

TEST(PrinterFailure, OpenFailingIsDeviceUnavailable) {
    ProgramHarness h;
    h.printerDevice.openError = EBUSY;
    scriptPrintingToErrorStop(h, "2");
    ASSERT_TRUE(h.run());
    expectErrorStop(h, "Device unavailable");
    EXPECT_EQ(h.printerDevice.bytes(), "");
    EXPECT_EQ(h.printerDevice.closes(), 0);
}

// Another program kept the printer past the time limit, at the open or at the take of the run.
struct TakenCase {
    const char* name;
    int openError;
    int takeError;
    const char* message;
    int closes;
};
void PrintTo(const TakenCase& c, std::ostream* os) {
    *os << c.name;
}

class PrinterNotGiven : public testing::TestWithParam<TakenCase> {};

TEST_P(PrinterNotGiven, EndsTheRunWithItsMessage) {
    const TakenCase& c = GetParam();
    ProgramHarness h;
    h.printerDevice.openError = c.openError;
    h.printerDevice.takeError = c.takeError;
    scriptPrintingToErrorStop(h, "2");
    ASSERT_TRUE(h.run());
    expectErrorStop(h, c.message);
    EXPECT_EQ(h.printerDevice.bytes(), "");
    EXPECT_EQ(h.printerDevice.closes(), c.closes);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, PrinterNotGiven,
    testing::Values(TakenCase{"OpenWaitedPastTheLimit", ETIMEDOUT, 0, "Device timeout", 0},
                    TakenCase{"TakeWaitedPastTheLimit", 0, ETIMEDOUT, "Device timeout", 1},
                    TakenCase{"TakeFailing", 0, ENOLCK, "Device unavailable", 1}),
    [](const testing::TestParamInfo<TakenCase>& test) { return std::string(test.param.name); });

TEST(PrinterFailure, EveryErrorNumberHasTheTextOfItsCondition) {
    EXPECT_EQ(errors::kDeviceTimeout.text, "Device timeout");
    EXPECT_EQ(errors::kDeviceFault.text, "Device fault");
    EXPECT_EQ(errors::kOutOfPaper.text, "Out of paper");
    EXPECT_EQ(errors::kDeviceIoError.text, "Device I/O error");
    EXPECT_EQ(errors::kDeviceUnavailable.text, "Device unavailable");
}

// The address of the error line names the place that raised the error: the same failure shows the
// same address in every run, a failure raised elsewhere another.
TEST(PrinterFailure, AddressNamesThePlaceThatRaisedTheError) {
    auto addressOf = [](int openError, int writeError) {
        ProgramHarness h;
        h.printerDevice.openError = openError;
        h.printerDevice.failAt = 100;
        h.printerDevice.writeError = writeError;
        scriptPrintingToErrorStop(h, "2");
        EXPECT_TRUE(h.run());
        EXPECT_EQ(h.terminal.snapshots().size(), 1u);
        const std::string line = h.terminal.snapshots().empty() ? "" : rowText(h.terminal.snapshots()[0], 22);
        return line.substr(line.size() - std::min<std::size_t>(line.size(), 9));
    };
    const std::string open = addressOf(EBUSY, 0);
    EXPECT_EQ(addressOf(ENODEV, 0), open) << "an open that fails, whatever the reason";
    const std::string write = addressOf(0, ENOSPC);
    EXPECT_EQ(addressOf(0, ETIMEDOUT), write) << "a write that fails, whatever the reason";
    EXPECT_NE(open, write);
}

// Real files and FIFOs in a fresh directory as the printer.
class KernelPrinter : public testing::Test {
   protected:
    void SetUp() override {
        char pattern[] = "/tmp/callora-printer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // As in the program: a reader that goes away must show as EPIPE, not end the process.
        previousPipeAction_ = std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        std::signal(SIGPIPE, previousPipeAction_);
        if (reader_ >= 0) ::close(reader_);
        if (!fifo_.empty()) ::unlink(fifo_.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string makeFifo() {
        fifo_ = dir_ + "/printer";
        EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        return fifo_;
    }
    // Opens the FIFO's read end (a small buffer, so that the program soon waits for the reader).
    void openReader() {
        reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader_, 0);
        ASSERT_GE(fcntl(reader_, F_SETPIPE_SZ, 4096), 0);
    }
    // Whether the program has closed its end: the reader sees the end of the data.
    bool writerClosed() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(reader_, buffer, sizeof buffer);
            if (n == 0) return true;
            if (n < 0) return false;
        }
    }

    std::string dir_;
    std::string fifo_;
    int reader_ = -1;
    void (*previousPipeAction_)(int) = SIG_DFL;
};

TEST_F(KernelPrinter, MissingPathIsDeviceUnavailable) {
    // No device of the list is there.
    const std::vector<std::string> paths{dir_ + "/no-printer", dir_ + "/no-printer-either"};
    SystemPrinterDevice device(paths);
    ProgramHarness h(device);
    scriptPrintingToErrorStop(h, "2");
    ASSERT_TRUE(h.run());
    expectErrorStop(h, "Device unavailable");
    for (const std::string& path : paths) {
        struct stat info {};
        EXPECT_NE(::stat(path.c_str(), &info), 0) << "opening the printer creates nothing";
    }
}

TEST_F(KernelPrinter, FifoWithoutReaderIsDeviceUnavailable) {
    SystemPrinterDevice device({makeFifo()});
    ProgramHarness h(device);
    scriptPrintingToErrorStop(h, "2");
    ASSERT_TRUE(h.run());
    expectErrorStop(h, "Device unavailable");
}

TEST_F(KernelPrinter, FullDeviceIsOutOfPaper) {
    SystemPrinterDevice device({"/dev/full"});
    ProgramHarness h(device);
    scriptPrintingToErrorStop(h, "2", 'N');
    ASSERT_TRUE(h.run());
    expectErrorStop(h, "Out of paper");
}

TEST_F(KernelPrinter, FifoThatIsNeverReadIsDeviceTimeout) {
    SystemPrinterDevice device({makeFifo()}, {.timeLimit = 150ms});
    openReader();
    ProgramHarness h(device);
    scriptPrintingToErrorStop(h, "40");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.run());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    expectErrorStop(h, "Device timeout");
    EXPECT_TRUE(writerClosed());
}

// Another program's printing run holds the FIFO's lock past the time limit: nothing of this run
// reaches the reader.
TEST_F(KernelPrinter, FifoLockedByAnotherRunPastTheLimitIsDeviceTimeout) {
    SystemPrinterDevice device({makeFifo()}, {.timeLimit = 150ms});
    openReader();
    const int other = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ProgramHarness h(device);
    scriptPrintingToErrorStop(h, "2");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.run());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    expectErrorStop(h, "Device timeout");
    ::close(other);
    EXPECT_TRUE(writerClosed()) << "the program closed its end, and nothing came through it";
}

TEST_F(KernelPrinter, FifoWhoseReaderGoesAwayIsDeviceUnavailable) {
    SystemPrinterDevice device({makeFifo()}, {.timeLimit = 5s});
    openReader();
    // The reader takes a little of the sheets, then goes away while the program still prints.
    std::thread reader([fd = reader_] {
        char buffer[256];
        std::size_t taken = 0;
        while (taken < 1000) {
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, 3000) <= 0) break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) taken += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    reader_ = -1;
    ProgramHarness h(device);
    scriptPrintingToErrorStop(h, "40");
    const bool ended = h.run();
    reader.join();
    ASSERT_TRUE(ended);
    expectErrorStop(h, "Device unavailable");
}

TEST_F(KernelPrinter, FifoWithAReaderTakesTheWholeRun) {
    SystemPrinterDevice device({makeFifo()}, {.timeLimit = 5s});
    openReader();
    std::string received;
    std::thread reader([&received, fd = reader_] {
        char buffer[4096];
        for (;;) {
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, 3000) <= 0) break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
            if (n == 0 && (in.revents & POLLHUP)) break;  // the program closed the printer
        }
    });
    ProgramHarness h(device);
    scriptPrintingRun(h, "40");
    const bool ended = h.run();
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(h.exitStatus, 0);
    EXPECT_EQ(received.size(), 20 * (13 * 42 + 4) + 5 * 3) << "20 pairs and five form feeds";
    EXPECT_EQ(received.substr(received.size() - 3), "\x0c\r\n");
}

}  // namespace
