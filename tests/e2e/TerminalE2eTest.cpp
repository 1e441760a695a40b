// How the real binary deals with its terminal: size changes, signals, and no terminal at all.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CalloraScreens.h"
#include "PtySession.h"

namespace e2e {
namespace {

std::string tooSmallMessage(int cols, int rows) {
    return "CALLORA needs a terminal of at least 40 columns by 25 rows; this one has " +
           std::to_string(cols) + " by " + std::to_string(rows) + ".";
}

TEST(Terminal, TooSmallATerminalNamesTheNeededSizeAndTheBoardComesBackWhenItGrows) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s));
    struct Size {
        int rows, cols;
    };
    // Much too small, one column short, one row short.
    for (const Size size : {Size{20, 30}, Size{25, 39}, Size{24, 80}}) {
        SCOPED_TRACE(testing::Message() << size.cols << " by " << size.rows);
        s.resize(size.rows, size.cols);
        ASSERT_TRUE(s.waitForWords(tooSmallMessage(size.cols, size.rows)));
        EXPECT_EQ(s.screenText().find("╔"), std::string::npos) << s.dump();
        s.resize(25, 80);
        ASSERT_TRUE(waitForBoard(s));
    }
}

TEST(Terminal, TheTooSmallMessageBreaksItsLinesBetweenWords) {
    struct Case {
        char graphics;
        int rows, cols;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {'n',
         25,
         40,
         {"CALLORA needs a terminal of at least 80", "columns by 25 rows; this one has 40 by",
          "25. Please enlarge it."}},
        {'y',
         20,
         30,
         {"CALLORA needs a terminal of at", "least 40 columns by 25 rows;", "this one has 30 by 20. Please",
          "enlarge it."}},
        // A word longer than the row is the one thing broken.
        {'y', 3, 5, {"CALLO", "RA", "needs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << " by " << c.rows);
        PtySession s;
        ASSERT_TRUE(answerToBoard(s, c.graphics, 'n', 'y'));
        s.resize(c.rows, c.cols);
        ASSERT_TRUE(s.waitForRows(1, c.lines));
    }
}

TEST(Terminal, AKeyTypedWhileTheTerminalIsTooSmallIsKept) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s));
    s.resize(20, 30);
    ASSERT_TRUE(s.waitForWords(tooSmallMessage(30, 20)));
    s.sendKeys("e");
    s.resize(25, 80);
    ASSERT_TRUE(s.waitFor(
        [&] {
            return s.rowsText(1, 20) == std::vector(kBoardRows.begin(), kBoardRows.begin() + 20) &&
                   s.textAt(22, 1, 26) == kPlayAnother && s.cursorRow() == 23 && s.cursorCol() == 1;
        },
        "the end-of-game question"));
}

TEST(Terminal, ASignalAtTheBoardGivesTheTerminalBackAndEndsTheProgramByThatSignal) {
    // At the board the cursor has been shaped: a crash (SIGSEGV, SIGABRT) gives its shape back too.
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        PtySession s;
        ASSERT_TRUE(answerToBoard(s));
        ASSERT_TRUE(s.altScreen());
        EXPECT_TRUE(endsBySignalWithTerminalBack(s, sig));
    }
}

TEST(Terminal, ASignalEndsTheRunWithinASecondEvenWhileTheTerminalTakesNoOutput) {
    // A terminal that has stopped reading (a stalled link): the program's writes block, and a
    // signal from another terminal must still end the run and give the terminal its modes back.
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        // A blue border on a terminal whose clear does not fill in the background set (no bce):
        // every whole frame paints all of the window's cells.
        LaunchOptions options;
        options.env = {"TERM=xterm-color"};
        PtySession s(options);
        ASSERT_TRUE(answerToBoard(s, 'y', 'y', 'y'));
        // From here on nothing reads the terminal: 200 size changes, each a whole new frame of a
        // window far larger than the terminal's buffer holds.
        for (int i = 0; i < 200; ++i) s.reportSizeUnread(100 + i % 2, 300);
        // Waited for without reading: the program asleep with the terminal's buffer full.
        const std::string stat = "/proc/" + std::to_string(s.pid()) + "/stat";
        auto blocked = [&] {
            std::ifstream in(stat);
            std::string line;
            std::getline(in, line);
            const auto close = line.rfind(')');
            return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S' &&
                   s.unreadOutput() >= 4095;
        };
        const auto until = std::chrono::steady_clock::now() + kTimeout;
        while (!blocked() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(blocked()) << "the program's output never filled the terminal's buffer";

        s.sendSignal(sig);
        const auto status = s.waitExitUnread();
        if (!status) {
            ADD_FAILURE() << "still running after the signal, with the terminal not read";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "wait status " << *status;
        // Now the terminal reads again: what the program left in it is read, and its modes are as
        // they were found.
        s.waitExit();
        EXPECT_TRUE(sameModes(s.modesAtStart(), s.currentModes()));
        EXPECT_TRUE(s.noProcessLeft());
    }
}

// A line of /proc/PID/status, e.g. "voluntary_ctxt_switches"; -1 where there is none.
long statusValue(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    return -1;
}

TEST(Terminal, ASignalEndsTheRunThatAStopKeyFoundWithTheTerminalTakingNoOutput) {
    // The stop key makes the program give the terminal back before it stops, and the terminal
    // takes none of it: a signal that comes during the second it waits for room ends the run,
    // rather than a stop nobody may continue.
    PtySession s(LaunchOptions{.asJob = true});
    ASSERT_TRUE(answerToBoard(s));
    s.fillOutputUnread();
    const long switches = statusValue(s.pid(), "voluntary_ctxt_switches");
    s.sendSignal(SIGTSTP);
    // Waited for without reading: the program woken by the stop key and asleep again.
    const auto until = std::chrono::steady_clock::now() + kTimeout;
    while (statusValue(s.pid(), "voluntary_ctxt_switches") <= switches &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    s.sendSignal(SIGTERM);
    // On a machine so busy that the second was over first, the program has stopped by now, as it
    // should: continued, it finds the SIGTERM.
    if (s.waitStoppedUnread(0ms)) s.sendSignal(SIGCONT);
    const auto status = s.waitExitUnread();
    ASSERT_TRUE(status) << "still running after SIGTERM, with the terminal not read";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    s.waitExit();
    EXPECT_TRUE(sameModes(s.modesAtStart(), s.currentModes()));
}

// Whether any of the rows the board draws double width is still so.
bool anyDoubleWidthRow(const PtySession& s) {
    for (int row = 1; row <= 25; ++row)
        if (s.doubleWidthRow(row)) return true;
    return false;
}

TEST(Terminal, ASignalsGiveBackReachesATerminalThatTakesNothingForAMoment) {
    // The terminal takes nothing when the signal comes, and reads again 0.3 s later (a stalled
    // link that recovers): the bytes that undo the program's changes still get there.
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        PtySession s;
        ASSERT_TRUE(answerToBoard(s));  // 40 columns: the rows double width
        ASSERT_TRUE(s.doubleWidthRow(1));
        s.fillOutputUnread();
        s.sendSignal(sig);
        std::this_thread::sleep_for(300ms);  // the stall under test
        const auto status = s.waitExit();
        ASSERT_TRUE(status) << "still running after the signal";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "wait status " << *status;
        EXPECT_TRUE(terminalGivenBack(s));
        EXPECT_FALSE(anyDoubleWidthRow(s)) << s.dump();
    }
}

TEST(Terminal, AStopKeyWhileTheTerminalTakesNothingStopsTheProgramWithinASecond) {
    PtySession s(LaunchOptions{.asJob = true});
    ASSERT_TRUE(answerToBoard(s));
    s.fillOutputUnread();
    const auto sent = std::chrono::steady_clock::now();
    s.sendSignal(SIGTSTP);
    ASSERT_TRUE(s.waitStoppedUnread(5s)) << "still running with the terminal taking nothing";
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_LT(took.count(), 1500) << "ms from the stop key to the stop";
    // The terminal reads again, and the program is continued: the whole board comes back.
    s.waitForQuiet(100ms);
    s.sendSignal(SIGCONT);
    ASSERT_TRUE(waitForBoard(s));
    EXPECT_TRUE(s.altScreen());
    s.sendKeys("1");
    ASSERT_TRUE(s.waitFor([&] { return s.textAt(9, 28, 11) == "│NUMBER  2│"; }, "the first call"));
}

TEST(Terminal, ClosingTheTerminalEndsTheProgram) {
    PtySession s;
    ASSERT_TRUE(answerToBoard(s));
    s.hangUp();
    const auto status = s.waitExit();
    ASSERT_TRUE(status) << "still running after the terminal was closed";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGHUP);
}

// The processes whose parent is `pid`, as /proc lists them.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;) children.push_back(child);
    return children;
}

// The time a process has spent on a CPU (a zombie's too, until it is reaped).
std::chrono::nanoseconds cpuTime(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    schedstat >> ns;
    return std::chrono::nanoseconds(ns);
}

TEST(Terminal, ATerminalThatGoesAwayWithoutSighupEndsTheRunAtOnce) {
    // Started through setsid, the program runs in a session of its own with no controlling
    // terminal, so the kernel sends it no SIGHUP when the terminal goes away: only its reads see
    // the end. The shell that starts it stays the terminal's session leader until then and never
    // reaps it; when the SIGHUP ends the shell, this process adopts the program.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    LaunchOptions options;
    options.wrapper = {"sh", "-c", "setsid \"$0\" <&1 & exec sleep 60"};
    PtySession s(options);
    ASSERT_TRUE(answerToBoard(s));
    const std::vector<pid_t> inSession = childrenOf(s.pid());
    ASSERT_EQ(inSession.size(), 1u);
    const pid_t program = inSession[0];
    const auto cpuBefore = cpuTime(program);

    s.hangUp();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    siginfo_t ended{};
    // Until the shell has ended, the program is not this process's child (ECHILD).
    while ((waitid(P_PID, static_cast<id_t>(program), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        ended.si_pid = 0;
        std::this_thread::sleep_for(5ms);
    }
    const auto cpuUsed = std::chrono::duration_cast<std::chrono::milliseconds>(cpuTime(program) - cpuBefore);
    EXPECT_LT(cpuUsed.count(), 50) << "ms of CPU after the terminal went away";
    if (ended.si_pid == 0) {
        ADD_FAILURE() << "still running long after the terminal went away";
        kill(program, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "wait status " << status;
    EXPECT_TRUE(s.waitExit());
    EXPECT_EQ(childrenOf(getpid()), std::vector<pid_t>{}) << "processes left behind";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Terminal, WithoutATerminalItSaysSoOnStderrAndExitsWithStatusOne) {
    const PipedRun run = runWithoutTerminal("/dev/null");
    ASSERT_TRUE(WIFEXITED(run.status)) << "wait status " << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(run.err, "callora: standard input and output must be a terminal\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace e2e
