// The system printer device on the Linux printer drivers, played in place of the kernel as they
// answer a writer that does not block: usblp (a USB printer) and lp (the parallel port); and with
// another program printing on the same printer.
#include <gtest/gtest.h>
#include <linux/lp.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "printer/PrinterDevice.h"
#include "support/PrintingScripts.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kReady = LP_PSELECD | LP_PERRORP;  // on line, no fault, paper in

class PlayedDriver : public PrinterSystem {
   public:
    enum class Kind { Usb, Parallel };
    explicit PlayedDriver(Kind kind) : kind_(kind) {}

    // What LPGETSTATUS reports.
    int statusLines = kReady;
    // How long a USB transfer takes once the driver has taken it; nothing: it never completes.
    std::optional<std::chrono::milliseconds> transferTime = 0ms;
    // The port's LPABORT setting. The parallel driver keeps it across a close; usblp clears it.
    bool abortOnError = false;

    std::string taken;  // every byte the driver took
    bool abortWhileWriting = false;
    int closes = 0;
    bool inFlightAtClose = false;
    int clockReads = 0;  // how often the device asked the time

    // Another program printing on the printer: the driver refuses this many opens (one open at a
    // time), and that program holds the lock for this many tries; -1: for ever.
    int busyOpens = 0;
    int heldLocks = 0;
    int openCalls = 0;
    int lockCalls = 0;
    bool locked = false;
    int writesUnlocked = 0;  // writes made without the lock

    int open(const char*, int) override {
        ++openCalls;
        if (refuse(busyOpens)) {
            errno = EBUSY;
            return -1;
        }
        return kFd;
    }

    int lock(int, int operation) override {
        if (operation == LOCK_UN) {
            locked = false;
            return 0;
        }
        ++lockCalls;
        if (refuse(heldLocks)) {
            errno = EWOULDBLOCK;
            return -1;
        }
        locked = true;
        return 0;
    }

    ssize_t write(int, const char* bytes, std::size_t count) override {
        if (!locked) ++writesUnlocked;
        abortWhileWriting = abortOnError;
        if (kind_ == Kind::Parallel) {
            taken.append(bytes, count);
            return static_cast<ssize_t>(count);
        }
        // usblp: one transfer at a time; a write while one is in flight takes nothing.
        if (inFlight()) {
            errno = EAGAIN;
            return -1;
        }
        const std::size_t n = std::min<std::size_t>(count, 8192);
        taken.append(bytes, n);
        busy_ = true;
        transferDone_ = transferTime ? std::optional(Clock::now() + *transferTime) : std::nullopt;
        return static_cast<ssize_t>(n);
    }

    // usblp reports POLLOUT once its transfer is done; lp has no poll of its own: always ready.
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        auto wake = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (count == 0) {
            std::this_thread::sleep_until(wake);
            return 0;
        }
        if (kind_ == Kind::Usb && inFlight()) {
            if (transferDone_) wake = std::min(wake, *transferDone_);
            std::this_thread::sleep_until(wake);
        }
        fds[0].revents = static_cast<short>(inFlight() ? 0 : POLLOUT);
        return fds[0].revents != 0 ? 1 : 0;
    }

    int control(int, unsigned long request, unsigned long value) override {
        if (request != LPABORT) return unknown();
        abortOnError = value != 0;
        return 0;
    }

    int query(int, unsigned long request, int& result) override {
        if (request == LPGETSTATUS) {
            result = statusLines;
            return 0;
        }
        if (request == LPGETFLAGS && kind_ == Kind::Parallel) {
            result = LP_EXIST | (abortOnError ? LP_ABORT : 0);
            return 0;
        }
        return unknown();
    }

    Clock::time_point now() override {
        ++clockReads;
        return PrinterSystem::now();
    }

    int fileMode(int) override { return S_IFCHR | 0600; }  // a printer's device file

    int close(int) override {
        ++closes;
        locked = false;
        inFlightAtClose = inFlight();
        if (kind_ == Kind::Usb) abortOnError = false;
        return 0;
    }

   private:
    static constexpr int kFd = 42;
    static int unknown() {
        errno = ENOTTY;
        return -1;
    }
    // Counts a refusal off `left`; false once none is left.
    static bool refuse(int& left) {
        if (left == 0) return false;
        if (left > 0) --left;
        return true;
    }
    bool inFlight() const { return busy_ && (!transferDone_ || Clock::now() < *transferDone_); }

    Kind kind_;
    bool busy_ = false;                              // a transfer was started
    std::optional<Clock::time_point> transferDone_;  // when it completes, if it does
};

// A USB printer that takes the first transfer and then nothing: the status lines tell why.
struct StalledCase {
    const char* name;
    int statusLines;
    const char* message;
    std::chrono::milliseconds timeLimit;
    bool beforeTheLimit;  // whether the message comes before the time limit has passed
};
void PrintTo(const StalledCase& c, std::ostream* os) {
    *os << c.message;
}

class StalledUsbPrinter : public testing::TestWithParam<StalledCase> {};

TEST_P(StalledUsbPrinter, StopsWithTheConditionItsStatusShows) {
    const StalledCase& c = GetParam();
    PlayedDriver driver(PlayedDriver::Kind::Usb);
    driver.statusLines = c.statusLines;
    driver.transferTime = std::nullopt;
    SystemPrinterDevice device({"/dev/usb/lp0"}, {.timeLimit = c.timeLimit, .statusAfter = 50ms}, driver);
    ProgramHarness h(device);
    scriptPrintingToErrorStop(h, "40");
    const auto start = Clock::now();
    ASSERT_TRUE(h.run());
    const auto took = Clock::now() - start;
    expectErrorStop(h, c.message);
    if (c.beforeTheLimit) {
        EXPECT_LT(took, c.timeLimit) << "the status is asked before the time limit passes";
    } else {
        EXPECT_GE(took, c.timeLimit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Status, StalledUsbPrinter,
    testing::Values(StalledCase{"PaperOut", kReady | LP_POUTPA, "Out of paper", 3s, true},
                    StalledCase{"OffLine", LP_PERRORP, "Device timeout", 3s, true},
                    StalledCase{"Fault", LP_PSELECD, "Device fault", 3s, true},
                    StalledCase{"ReadyButTakingNothing", kReady, "Device timeout", 300ms, false}),
    [](const testing::TestParamInfo<StalledCase>& test) { return std::string(test.param.name); });

// The last bytes of a run handed to a USB printer: the driver has taken them, and the transfer
// is still in flight when the program closes the device.
struct LastTransferCase {
    const char* name;
    std::optional<std::chrono::milliseconds> transferTime;
    int statusLines;
    std::chrono::milliseconds timeLimit;
    bool sent;                              // whether the transfer is done before the close
    std::chrono::milliseconds closeAtMost;  // how long the close may take
};
void PrintTo(const LastTransferCase& c, std::ostream* os) {
    *os << c.name;
}

class LastTransfer : public testing::TestWithParam<LastTransferCase> {};

TEST_P(LastTransfer, IsWaitedForBeforeTheDeviceIsClosed) {
    const LastTransferCase& c = GetParam();
    PlayedDriver driver(PlayedDriver::Kind::Usb);
    driver.transferTime = c.transferTime;
    driver.statusLines = c.statusLines;
    SystemPrinterDevice device({"/dev/usb/lp0"}, {.timeLimit = c.timeLimit, .statusAfter = 50ms}, driver);
    ASSERT_EQ(device.open(), 0);
    ASSERT_EQ(device.write("\x0c\r\n"), 0) << "the form feed after the last page";
    const auto start = Clock::now();
    device.close();
    const auto took = Clock::now() - start;
    EXPECT_EQ(driver.closes, 1);
    EXPECT_EQ(driver.inFlightAtClose, !c.sent) << "closing kills a transfer in flight";
    EXPECT_LE(took, c.closeAtMost);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, LastTransfer,
    testing::Values(LastTransferCase{"TakenWithinTheLimit", 200ms, kReady, 2s, true, 1500ms},
                    LastTransferCase{"NeverTaken", std::nullopt, kReady, 300ms, false, 2500ms},
                    LastTransferCase{"NeverTakenOutOfPaper", std::nullopt, kReady | LP_POUTPA, 3s, false,
                                     2500ms}),
    [](const testing::TestParamInfo<LastTransferCase>& test) { return std::string(test.param.name); });

// The parallel port keeps its LPABORT setting after a close: a run must leave it as it found it,
// or other programs printing there get errors instead of waiting for a printer briefly off line.
class ParallelPort : public testing::TestWithParam<bool> {};

TEST_P(ParallelPort, IsGivenBackWithTheAbortSettingItHad) {
    const bool foundOn = GetParam();
    PlayedDriver driver(PlayedDriver::Kind::Parallel);
    driver.abortOnError = foundOn;
    SystemPrinterDevice device({"/dev/lp0"}, {}, driver);
    ProgramHarness h(device);
    scriptPrintingRun(h, "2");
    ASSERT_TRUE(h.run());
    EXPECT_EQ(driver.taken.size(), 13u * 42 + 4 + 3) << "one pair and the form feed";
    EXPECT_TRUE(driver.abortWhileWriting) << "errors are reported at once while the run prints";
    EXPECT_EQ(driver.closes, 1);
    EXPECT_EQ(driver.abortOnError, foundOn);
}

INSTANTIATE_TEST_SUITE_P(AbortSetting, ParallelPort, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& test) {
                             return std::string(test.param ? "FoundOn" : "FoundOff");
                         });

// The time is asked only once a write could not hand over all its bytes: a printer that takes every
// write whole costs no clock reading, from the open to the close.
TEST(PrinterTakingEveryWrite, IsNeverAskedTheTime) {
    PlayedDriver driver(PlayedDriver::Kind::Parallel);
    SystemPrinterDevice device({"/dev/lp0"}, {}, driver);
    ProgramHarness h(device);
    scriptPrintingRun(h, "10");
    ASSERT_TRUE(h.run());
    EXPECT_EQ(driver.taken.size(), 5u * (13 * 42 + 4) + 2 * 3) << "five pairs and two form feeds";
    EXPECT_EQ(driver.closes, 1);
    EXPECT_EQ(driver.clockReads, 0);
}

// Another program printing on the same printer: the parallel driver refuses a second open (EBUSY),
// or the other program holds the lock of its printing run. The run waits for it within the time
// limit, asking again now and then, and then prints whole; past the limit the printer is not ready.
struct TakenCase {
    const char* name;
    int busyOpens;  // -1: for ever
    int heldLocks;  // -1: for ever
    std::chrono::milliseconds timeLimit;
    const char* message;  // nullptr: the run prints
};
void PrintTo(const TakenCase& c, std::ostream* os) {
    *os << c.name;
}

class PrinterOfAnotherProgram : public testing::TestWithParam<TakenCase> {};

TEST_P(PrinterOfAnotherProgram, IsWaitedForWithinTheTimeLimit) {
    const TakenCase& c = GetParam();
    PlayedDriver driver(PlayedDriver::Kind::Parallel);
    driver.busyOpens = c.busyOpens;
    driver.heldLocks = c.heldLocks;
    SystemPrinterDevice device({"/dev/lp0"}, {.timeLimit = c.timeLimit}, driver);
    ProgramHarness h(device);
    if (c.message != nullptr)
        scriptPrintingToErrorStop(h, "2");
    else
        scriptPrintingRun(h, "2");
    const auto start = Clock::now();
    ASSERT_TRUE(h.run());
    const auto took = Clock::now() - start;
    if (c.message == nullptr) {
        EXPECT_EQ(h.exitStatus, 0);
        EXPECT_EQ(driver.taken.size(), 13u * 42 + 4 + 3) << "one pair and the form feed";
        EXPECT_EQ(driver.openCalls, 1 + c.busyOpens);
        EXPECT_EQ(driver.lockCalls, 1 + c.heldLocks);
        EXPECT_EQ(driver.writesUnlocked, 0) << "every byte is written with the printer taken";
        EXPECT_LT(took, c.timeLimit);
        return;
    }
    expectErrorStop(h, c.message);
    EXPECT_EQ(driver.taken, "");
    EXPECT_GE(took, c.timeLimit);
    // Asked again every 10 ms or so, not in a busy loop.
    const int tries = c.busyOpens < 0 ? driver.openCalls : driver.lockCalls;
    EXPECT_GT(tries, 1);
    EXPECT_LE(tries, c.timeLimit / 10ms + 2);
    EXPECT_EQ(driver.closes, c.busyOpens < 0 ? 0 : 1) << "a device that was opened is closed";
}

INSTANTIATE_TEST_SUITE_P(Waits, PrinterOfAnotherProgram,
                         testing::Values(TakenCase{"OpenRefusedForAWhile", 3, 0, 5s, nullptr},
                                         TakenCase{"LockHeldForAWhile", 0, 3, 5s, nullptr},
                                         TakenCase{"OpenRefusedThenLockHeld", 2, 2, 5s, nullptr},
                                         TakenCase{"OpenRefusedPastTheLimit", -1, 0, 300ms, "Device timeout"},
                                         TakenCase{"LockHeldPastTheLimit", 0, -1, 300ms, "Device timeout"}),
                         [](const testing::TestParamInfo<TakenCase>& test) {
                             return std::string(test.param.name);
                         });

}  // namespace
