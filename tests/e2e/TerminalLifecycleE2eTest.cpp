// The terminal from the program's start to its end: what it finds, what it gives back, and what
// stays readable when it is gone; stop and continue, signals, sizes no terminal has, environment
// that does not describe this terminal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CalloraScreens.h"
#include "PtySession.h"
#include "harness/Patterns.h"

namespace e2e {
namespace {

constexpr std::string_view kNoticeQuestion = "Do you need instructions?";

// The program's own modes: keys come one at a time, without echo.
::testing::AssertionResult rawModes(const termios& modes) {
    if (modes.c_lflag & (ICANON | ECHO))
        return ::testing::AssertionFailure()
               << "line mode or echo is on (c_lflag 0" << std::oct << modes.c_lflag << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult exitedWith(const std::optional<int>& status, int code, PtySession& s) {
    if (!status) return ::testing::AssertionFailure() << "still running\n" << s.dump();
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != code)
        return ::testing::AssertionFailure()
               << "wait status " << *status << ", not exit status " << code << "\n"
               << s.dump();
    return ::testing::AssertionSuccess();
}

// "1" at the fresh board's menu: the panel shows that the next pick is the second.
::testing::AssertionResult waitForFirstCall(PtySession& s) {
    return s.waitFor([&] { return s.textAt(9, 28, 11) == "│NUMBER  2│"; }, "the panel after the first call");
}

TEST(Lifecycle, StoppedAndContinuedTheProgramTakesItsModesBackAndRedrawsTheWholeBoard) {
    for (const int sig : {SIGSTOP, SIGTSTP}) {
        SCOPED_TRACE(strsignal(sig));
        PtySession s(LaunchOptions{.asJob = true});
        ASSERT_TRUE(answerToBoard(s));
        s.sendSignal(sig);
        ASSERT_TRUE(s.waitStopped()) << s.dump();
        if (sig == SIGTSTP) {
            // A stop it is told about gives the terminal to the shell as it was found.
            EXPECT_FALSE(s.altScreen());
            EXPECT_TRUE(s.cursorVisible());
            EXPECT_TRUE(sameModes(s.modesAtStart(), s.currentModes()));
        }
        // The shell takes the terminal meanwhile: its own modes, its lines over the screen.
        s.setModes(s.modesAtStart());
        s.writeAsProgramSide("\r\n[1]+  Stopped                 callora\r\n$ fg\r\ncallora\r\n");

        s.sendSignal(SIGCONT);
        ASSERT_TRUE(waitForBoard(s));
        EXPECT_TRUE(s.altScreen());
        EXPECT_TRUE(rawModes(s.currentModes()));
        s.sendKeys("1");  // no Enter
        ASSERT_TRUE(waitForFirstCall(s));

        s.sendKeys("en");
        EXPECT_TRUE(exitedWith(s.waitExit(), 0, s));
        EXPECT_TRUE(terminalGivenBack(s));
    }
}

TEST(Lifecycle, EverySignalThatEndsTheProcessGivesTheTerminalBackFirst) {
    // Those that end a process by default and are not the subject of another test.
    for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT,
                          SIGIO, SIGSYS, SIGTRAP, SIGRTMIN, SIGRTMAX, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        PtySession s;
        ASSERT_TRUE(s.waitForText(kNoticeQuestion));
        ASSERT_TRUE(s.altScreen());
        EXPECT_TRUE(endsBySignalWithTerminalBack(s, sig));
    }
}

TEST(Lifecycle, ACrashGivesTheTerminalBackHoweverLongTheBytesThatUndoItsChanges) {
    // A terminal type whose sgr0 is 1,800 bytes long, compiled into a directory of the test's own.
    char pattern[] = "/tmp/callora-terminfo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        std::ofstream source(dir + "/longsgr.src");
        source << "longsgr|xterm with an sgr0 of 1800 bytes,\n  sgr0=";
        for (int i = 0; i < 600; ++i) source << "\\E[m";
        source << ",\n  use=xterm-256color,\n";
    }
    const std::string tic = "tic -x -o '" + dir + "' '" + dir + "/longsgr.src' 2>/dev/null";
    ASSERT_EQ(std::system(tic.c_str()), 0);
    for (const int sig : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        PtySession s(LaunchOptions{.env = {"TERM=longsgr", "TERMINFO=" + dir}});
        ASSERT_TRUE(answerToBoard(s));
        EXPECT_TRUE(endsBySignalWithTerminalBack(s, sig));
    }
    std::filesystem::remove_all(dir);
}

TEST(Lifecycle, CtrlZRightAfterTheTerminalIsGivenBackLeavesItGivenBack) {
    // Once the modes are back, Ctrl+Z is a stop signal again: it keeps coming until the process is
    // gone. (The terminal keeps its output on the key, NOFLSH: the last bytes the program writes
    // must reach the screen read back.)
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        PtySession s(LaunchOptions{.asJob = true, .localModes = NOFLSH});
        ASSERT_TRUE(answerToBoard(s));
        s.sendKeys("e");
        ASSERT_TRUE(s.waitForRows({{22, std::string(kPlayAnother.substr(0, kPlayAnother.size() - 1))}}));
        s.sendKeys("n");
        std::optional<int> status;
        for (int i = 0; i < 20000 && !status; ++i) {
            s.sendKeys("\x1a");
            if (s.waitStopped(0ms)) s.sendSignal(SIGCONT);
            status = s.waitExit(0ms);
        }
        if (!status) status = s.waitExit();
        EXPECT_TRUE(exitedWith(status, 0, s));
        // Above all: the modes as found, and the alternate screen not taken again.
        EXPECT_TRUE(sameModes(s.modesAtStart(), s.currentModes()));
        EXPECT_FALSE(s.altScreen());
        EXPECT_TRUE(terminalGivenBack(s));
    }
}

TEST(Lifecycle, SizesNoTerminalHasAreTakenAsTheLargestUsefulSizeAndTheBoardComesBack) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s));
    struct Size {
        int rows, cols;
    };
    for (const Size size : {Size{32768, 80}, Size{25, 32768}, Size{32767, 32767}, Size{65535, 65535},
                            Size{0, 0}, Size{1, 1}, Size{1, 65535}, Size{65535, 1}}) {
        SCOPED_TRACE(testing::Message() << size.cols << " by " << size.rows);
        s.reportSize(size.rows, size.cols);
        ASSERT_TRUE(s.waitForQuiet(100ms));
        ASSERT_TRUE(s.running()) << "ended with wait status " << s.waitExit(0ms).value_or(-1);
    }
    s.resize(25, 80);
    ASSERT_TRUE(waitForBoard(s));
    s.sendKeys("1");
    ASSERT_TRUE(waitForFirstCall(s));
}

TEST(Lifecycle, AWindowSizeWithoutTheMemoryForItsUpdatesEndsTheRunWithTheTerminalBackAndOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the AddressSanitizer allocator reserves its memory up front: a limit on the address "
                    "space makes no allocation of the program fail";
#endif
    PtySession s;
    ASSERT_TRUE(answerToBoard(s));
    // The program may use a few megabytes more address space than it does now (its stack, the
    // reads of its keys), far less than a large window needs.
    std::ifstream status("/proc/" + std::to_string(s.pid()) + "/status");
    long sizeKb = 0;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) sizeKb = std::strtol(line.c_str() + 7, nullptr, 10);
    ASSERT_GT(sizeKb, 0);
    const rlim_t limit = static_cast<rlim_t>(sizeKb + 4096) * 1024;
    const rlimit addressSpace{limit, limit};
    ASSERT_EQ(prlimit(s.pid(), RLIMIT_AS, &addressSpace, nullptr), 0);

    s.resize(250, 500);
    EXPECT_TRUE(exitedWith(s.waitExit(), 1, s));
    EXPECT_TRUE(terminalGivenBack(s));
    EXPECT_EQ(s.rowText(1), "callora: the terminal's new size, 500 by 250, cannot be used: out of memory")
        << s.dump();
    EXPECT_EQ(s.rowText(2), "");
}

TEST(Lifecycle, LinesAndColumnsInTheEnvironmentDoNotOverrideTheTerminalsSize) {
    for (const std::vector<std::string>& env : std::vector<std::vector<std::string>>{
             {"COLUMNS=79"}, {"LINES=40000"}, {"LINES=20", "COLUMNS=30"}, {"LINES=100", "COLUMNS=200"}}) {
        SCOPED_TRACE(env.back());
        PtySession s(LaunchOptions{.env = env});
        ASSERT_TRUE(answerToBoard(s, 'n', 'n', 'y'));  // the board in 80 columns
        s.sendKeys("en");
        EXPECT_TRUE(exitedWith(s.waitExit(), 0, s));
    }
}

TEST(Lifecycle, WithoutATerminalTypeThatCanPlaceTheCursorItSaysSoAndLeavesTheTerminalAlone) {
    struct Case {
        std::string term;  // the TERM entry, or "TERM" to leave it out
        std::string line;
    };
    const std::vector<Case> cases = {
        {"TERM", "callora: needs a terminal type that can place the cursor; TERM is not set"},
        {"TERM=", "callora: needs a terminal type that can place the cursor; TERM is not set"},
        {"TERM=no-such-terminal",
         "callora: needs a terminal type that can place the cursor; TERM=no-such-terminal is unknown"},
        {"TERM=dumb", "callora: needs a terminal type that can place the cursor; TERM=dumb cannot"},
        // A value from outside is quoted at most 64 characters long, marked where it is cut.
        {"TERM=" + std::string(10000, 'v'),
         "callora: needs a terminal type that can place the cursor; no description of TERM=" +
             std::string(64, 'v') + "... can be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        PtySession s(LaunchOptions{.env = {c.term}});
        EXPECT_TRUE(exitedWith(s.waitExit(1s), 1, s));
        EXPECT_EQ(s.output(), c.line + "\r\n");
        EXPECT_TRUE(terminalGivenBack(s));
    }
}

TEST(EndOfRun, TheLastScreenStaysInTheTerminalUnlessTheWidthWasChanged) {
    const std::string playAnother(kPlayAnother.substr(0, kPlayAnother.size() - 1));
    std::vector<std::string> lastScreen(kBoardRows.begin(), kBoardRows.begin() + 20);
    lastScreen.insert(lastScreen.end(), {"", playAnother, "", "", ""});
    for (const char graphics : {'n', 'y'}) {
        SCOPED_TRACE(testing::Message() << "graphics " << graphics);
        PtySession s;
        ASSERT_TRUE(answerToBoard(s, graphics, 'n', 'y'));
        s.sendKeys("e");
        ASSERT_TRUE(s.waitForRows({{22, playAnother}}));
        s.sendKeys("n");
        EXPECT_TRUE(exitedWith(s.waitExit(), 0, s));
        EXPECT_TRUE(terminalGivenBack(s));
        if (graphics == 'n') {
            // The board and the question, with the shell going on below them.
            EXPECT_EQ(s.rowsText(1, 25), lastScreen) << s.dump();
            EXPECT_EQ(s.cursorRow(), 23);
        } else {
            // The width is set back, which empties the screen: the one from before the run is shown.
            EXPECT_EQ(s.rowsText(1, 25), std::vector<std::string>(25)) << s.dump();
            EXPECT_EQ(s.cursorRow(), 1);
        }
        EXPECT_EQ(s.cursorCol(), 1);
    }
}

TEST(ErrorStop, TheMessageWithItsLocationStaysReadableAfterTheRunWhateverTheWidth) {
    const std::string message = "Device unavailable in module CALLORA  at address [0-9A-F]{4}:[0-9A-F]{4}";
    for (const char graphics : {'n', 'y'}) {
        SCOPED_TRACE(testing::Message() << "graphics " << graphics);
        PtySession s(LaunchOptions{.binary = CALLORA_NO_PRINTER_BINARY});
        ASSERT_TRUE(answerToBoard(s, graphics, 'n', 'y'));
        s.sendKeys("P2\r");
        ASSERT_TRUE(s.waitForText("Hit any key to return to system"));
        const std::vector<std::string> atKeyWait = s.rowsText(1, 24);
        endErrorStop(s);
        EXPECT_TRUE(exitedWith(s.waitExit(), 1, s));
        EXPECT_TRUE(terminalGivenBack(s));
        const std::vector<std::string> after = s.rowsText(1, 25);
        const auto line = std::find_if(after.begin(), after.end(),
                                       [&](const std::string& row) { return matchesWhole(row, message); });
        EXPECT_NE(line, after.end()) << s.dump();
        if (graphics == 'n') {
            // The last screen as it stood, moved up one row by the line end after the key.
            std::vector<std::string> expected(atKeyWait.begin() + 1, atKeyWait.end());
            expected.resize(23);
            EXPECT_EQ(std::vector(after.begin(), after.begin() + 23), expected) << s.dump();
        } else {
            // The emptied screen, with the message on its first row.
            EXPECT_EQ(line, after.begin()) << s.dump();
        }
    }
}

// The shell learns how the run ended: 0 after the normal end, 1 after an error stop, 130 (as for a
// program ended by Ctrl+C) after *Break* in a line entry; the terminal is given back each time.
TEST(ExitStatus, NormalEndErrorStopAndBreak) {
    struct Case {
        const char* what;
        std::string binary;
        std::string keys;   // at the first menu wait
        std::string shown;  // on the screen before the key that ends the run
        int status;
    };
    const std::vector<Case> cases = {
        {"the normal end", calloraBinary(), "e", std::string(kPlayAnother.substr(0, 25)), 0},
        {"the error stop", CALLORA_NO_PRINTER_BINARY, "P2\r", "Hit any key to return to system", 1},
        {"Ctrl+C in the count entry", calloraBinary(), "P12\x03", "? 12*Break*", 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtySession s(LaunchOptions{.binary = c.binary});
        ASSERT_TRUE(answerToBoard(s));
        s.sendKeys(c.keys);
        ASSERT_TRUE(s.waitForText(c.shown));
        if (c.status == 0)
            s.sendKeys("n");
        else
            endErrorStop(s);
        EXPECT_TRUE(exitedWith(s.waitExit(), c.status, s));
        EXPECT_TRUE(terminalGivenBack(s));
    }
}

}  // namespace
}  // namespace e2e
