// Card printing on the real binary into a FIFO that the test reads, with the clock stopped at noon,
// so the cards are the ones the unit tests expect for that random state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "CalloraScreens.h"
#include "PrinterFifo.h"
#include "PrintingAtNoon.h"
#include "PtySession.h"
#include "cards/CardReference.h"

namespace e2e {
namespace {

// The FIFO the test program prints into, made afresh, and a reader that drains it in the background.
class PrinterFifo : public e2e::PrinterFifo {
   public:
    PrinterFifo() : e2e::PrinterFifo(CALLORA_FIFO_PRINTER) {}
};

// Whether the process `pid` has the file at `path` open.
bool holdsOpen(pid_t pid, const std::string& path) {
    std::error_code failed;
    const std::filesystem::path target = std::filesystem::canonical(path, failed);
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path(), gone) == target) return true;
    }
    return false;
}

TEST(PrintingE2e, PrintsTheExpectedCardSheetsAndComesBackToTheMenu) {
    for (const char printer : {'y', 'n'}) {
        PrinterFifo fifo;
        fifo.startReading();
        PtySession s(printingAtNoon());
        ASSERT_TRUE(answerToBoard(s, 'y', 'n', printer));
        s.sendKeys("P");
        ASSERT_TRUE(s.waitForRows({{20, "----------------------------------------"},
                                   {21, "TYPE the EVEN number of cards wanted."},
                                   {22, "  EX. 2, 4, 6, 8... and press ENTER."},
                                   {23, "?"}}));
        s.sendKeys("3\r");  // odd: the bell, and the same prompt
        ASSERT_TRUE(s.waitFor([&] { return s.bells() == 1; }, "a bell for an odd count"));
        // Esc empties the entry; it must come alone, as a digit right behind it is Alt with the digit:
        // the next key goes once the entry it emptied is seen.
        s.sendKeys("9");
        ASSERT_TRUE(s.waitForRows({{23, "? 9"}}));
        s.sendKeys("\x1b");
        ASSERT_TRUE(s.waitForRows({{23, "?"}}));
        s.sendKeys("10\r");
        ASSERT_TRUE(s.waitForRows(
            20, {"----------------------------------------", "  1 = Pick Number   2 = Verify Winner",
                 "  E = End Game      P = Print Cards", ""}));
        const std::string expected = expectedRun(10, printer == 'y', kNoonState);
        ASSERT_TRUE(s.waitFor([&] { return fifo.bytes().size() >= expected.size(); }, "all card bytes"));
        EXPECT_EQ(fifo.bytes(), expected) << "printer answer " << printer;

        s.sendKeys("en");
        const auto status = s.waitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
}

// Two callers print into the one printer at the same time, one in each layout: the printer gets the
// whole run of one and then the whole run of the other, each as it prints alone. Each run is larger
// than the FIFO holds, and the FIFO is read only once both callers have it open, so both runs are
// under way together.
TEST(PrintingE2e, TwoCallersPrintingAtOnceGetTheirRunsWholeOneAfterTheOther) {
    constexpr int kCards = 2000;
    PrinterFifo fifo;
    fifo.openReadEnd();
    PtySession boxed(printingAtNoon());
    PtySession plain(printingAtNoon());
    ASSERT_TRUE(answerToBoard(boxed, 'y', 'n', 'y'));
    ASSERT_TRUE(answerToBoard(plain, 'y', 'n', 'n'));
    for (PtySession* s : {&boxed, &plain}) {
        s->sendKeys("P" + std::to_string(kCards));
        ASSERT_TRUE(s->waitForRows({{23, "? " + std::to_string(kCards)}}));
    }
    boxed.sendKeys("\r");
    plain.sendKeys("\r");
    for (PtySession* s : {&boxed, &plain})
        ASSERT_TRUE(
            s->waitFor([&] { return holdsOpen(s->pid(), CALLORA_FIFO_PRINTER); }, "the printer open"));
    fifo.startReading();

    const std::string boxedRun = expectedRun(kCards, true, kNoonState);
    const std::string plainRun = expectedRun(kCards, false, kNoonState);
    for (PtySession* s : {&boxed, &plain})
        ASSERT_TRUE(s->waitForRows(21, {"  1 = Pick Number   2 = Verify Winner"}, 60s));
    ASSERT_TRUE(boxed.waitFor([&] { return fifo.size() >= boxedRun.size() + plainRun.size(); },
                              "both runs' bytes", 60s));
    const std::string got = fifo.bytes();
    // The box layout's run begins with DC2, the plain one's with a blank.
    const bool boxedFirst = got.starts_with("\x12");
    const std::string& first = boxedFirst ? boxedRun : plainRun;
    const std::string& second = boxedFirst ? plainRun : boxedRun;
    const auto whole =
        std::mismatch(first.begin(), first.end(), got.begin(), got.end()).first - first.begin();
    EXPECT_TRUE(got == first + second)
        << "the printer got " << got.size() << " bytes for runs of " << boxedRun.size() << " and "
        << plainRun.size() << "; only the first " << whole << " bytes are the "
        << (boxedFirst ? "box" : "plain") << " layout's run as it prints alone";

    for (PtySession* s : {&boxed, &plain}) {
        s->sendKeys("en");
        const auto status = s->waitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
}

TEST(PrintingE2e, NoPrinterReaderEndsTheRunThroughTheErrorStop) {
    PrinterFifo fifo;  // nobody reads it: opening for writing fails
    PtySession s(printingAtNoon());
    ASSERT_TRUE(answerToBoard(s));
    s.sendKeys("P2\r");
    // The message wraps at the board's 40 columns.
    ASSERT_TRUE(s.waitForRows(
        {{21, "Device unavailable in module CALLORA  at"}, {24, "Hit any key to return to system"}}));
    EXPECT_TRUE(s.rowText(22).starts_with(" address ")) << s.dump();
    endErrorStop(s);
    const auto status = s.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_FALSE(s.altScreen());
    EXPECT_TRUE(s.cursorVisible());
}

TEST(PrintingE2e, APrinterPathThatIsARegularFileIsDeviceUnavailableAndGetsNothing) {
    ::unlink(CALLORA_FIFO_PRINTER);
    { std::ofstream(CALLORA_FIFO_PRINTER).flush(); }
    PtySession s(printingAtNoon());
    ASSERT_TRUE(answerToBoard(s));
    s.sendKeys("P2\r");
    ASSERT_TRUE(s.waitForRows(
        {{21, "Device unavailable in module CALLORA  at"}, {24, "Hit any key to return to system"}}));
    endErrorStop(s);
    const auto status = s.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    struct stat file {};
    EXPECT_EQ(::stat(CALLORA_FIFO_PRINTER, &file), 0);
    EXPECT_EQ(file.st_size, 0) << "nothing is printed into a regular file";
    ::unlink(CALLORA_FIFO_PRINTER);
}

TEST(PrintingE2e, APrinterThatGoesAwayMidRunIsDeviceUnavailableNotABrokenPipe) {
    PrinterFifo fifo;
    fifo.startReading(1000);
    PtySession s(printingAtNoon());
    ASSERT_TRUE(answerToBoard(s));
    s.sendKeys("P2000\r");
    // The message wraps at the board's 40 columns.
    ASSERT_TRUE(s.waitForRows(
        {{21, "Device unavailable in module CALLORA  at"}, {24, "Hit any key to return to system"}}));
    EXPECT_TRUE(s.rowText(22).starts_with(" address ")) << s.dump();
    EXPECT_GE(fifo.bytes().size(), 1000u);
    endErrorStop(s);
    const auto status = s.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
}

TEST(PrintingE2e, SigtermEndsALongCardRunWithTheTerminalRestored) {
    PrinterFifo fifo;
    fifo.startReading();
    PtySession s(printingAtNoon());
    ASSERT_TRUE(answerToBoard(s));
    s.sendKeys("P1E9\r");  // a billion cards
    ASSERT_TRUE(s.waitFor([&] { return fifo.bytes().size() > 100000; }, "the run under way"));
    EXPECT_TRUE(endsBySignalWithTerminalBack(s, SIGTERM));
}

TEST(PrintingE2e, AStopDuringACardRunGivesTheTerminalBackAndTheRunGoesOnWhenContinued) {
    PrinterFifo fifo;
    fifo.startReading();
    LaunchOptions options = printingAtNoon();
    options.asJob = true;
    PtySession s(options);
    ASSERT_TRUE(answerToBoard(s));
    s.sendKeys("P1E9\r");  // a billion cards
    ASSERT_TRUE(s.waitFor([&] { return fifo.size() > 100000; }, "the run under way"));
    s.sendSignal(SIGTSTP);
    ASSERT_TRUE(s.waitStopped(5s)) << "not stopped during the card run";
    EXPECT_FALSE(s.altScreen());
    EXPECT_TRUE(sameModes(s.modesAtStart(), s.currentModes()));
    s.sendSignal(SIGCONT);
    ASSERT_TRUE(s.waitFor([&] { return s.altScreen(); }, "the terminal taken back"));
    const std::size_t atContinue = fifo.size();
    ASSERT_TRUE(s.waitFor([&] { return fifo.size() > atContinue + 100000; }, "the run going on"));
    EXPECT_TRUE(endsBySignalWithTerminalBack(s, SIGTERM));
}

TEST(PrintingE2e, ASignalEndsACardRunIntoAPrinterThatTakesNothingWithinASecond) {
    PrinterFifo fifo;
    fifo.openReadEnd();  // a printer that is there and never takes a byte
    PtySession s(printingAtNoon());
    ASSERT_TRUE(answerToBoard(s));
    s.sendKeys("P1000\r");
    ASSERT_TRUE(s.waitFor([&] { return fifo.unread() >= 49152; }, "the printer's buffer nearly full"));
    const auto sent = std::chrono::steady_clock::now();
    s.sendSignal(SIGTERM);
    const auto status = s.waitExit();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    EXPECT_LT(took.count(), 1500) << "ms from the signal to the end";
    EXPECT_TRUE(terminalGivenBack(s));
}

}  // namespace
}  // namespace e2e
