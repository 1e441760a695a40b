// callora-hall beside callora, both built to print into the same FIFO: under one stopped clock and
// one script of keys, the operator's terminal gets the same bytes from both on every road of a run;
// and the calls made with keys typed while a card run waits on the printer, and the error stop, as
// the viewers get them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sstream>

#include "CalloraScreens.h"
#include "HallTesting.h"
#include "PrinterFifo.h"
#include "harness/Patterns.h"

namespace hall_test {
namespace {

using e2e::answerToBoard;

// One step of a script: what is done to the terminal (keys, a resize, a signal), and where it
// leads to.
struct Step {
    std::string what;
    std::function<void(PtySession&)> act;
    std::function<bool(PtySession&)> reached;
};

// A step that leads to a screen: it is reached once that screen is shown and the program waits for
// the next key, so that both programs draw the same frames whatever the machine's load.
Step toScreen(std::string what, std::function<void(PtySession&)> act,
              std::function<bool(PtySession&)> shown) {
    return {std::move(what), std::move(act),
            [shown = std::move(shown)](PtySession& s) { return shown(s) && s.waitForKeyWait(); }};
}

Step keys(const std::string& bytes, const std::string& text) {
    return toScreen(
        "keys \"" + bytes + "\"", [bytes](PtySession& s) { s.sendKeys(bytes); },
        [text](PtySession& s) { return bool(s.waitForText(text)); });
}

// A key for the error stop's key wait, once it takes keys (it first lets those typed ahead go).
Step endingKey() {
    return {"the key that ends it", [](PtySession& s) { e2e::endErrorStop(s); },
            [](PtySession&) { return true; }};
}

Step ordinal(int next) {
    const std::string field = next < 10 ? " " + std::to_string(next) : std::to_string(next);
    return toScreen(
        "a call", [](PtySession& s) { s.sendKeys("1"); },
        [field](PtySession& s) {
            return bool(s.waitFor([&] { return s.textAt(9, 36, 2) == field && s.cursorRow() == 16; }, field));
        });
}

struct Run {
    std::string output;
    std::optional<int> status;
    bool terminalGivenBack = false;
};

Run play(const std::string& binary, const std::vector<std::string>& args, const std::vector<Step>& script) {
    LaunchOptions options = hallAtNoon(binary, args);
    options.asJob = true;  // a stop signal stops it as a shell's job
    PtySession s(options);
    Run run;
    for (std::size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": " + script[i].what);
        script[i].act(s);
        if (!script[i].reached(s)) {
            ADD_FAILURE() << binary << "\n" << s.dump();
            return run;
        }
    }
    run.status = s.waitExit(kWait);
    run.terminalGivenBack = bool(e2e::terminalGivenBack(s));
    run.output = s.output();
    return run;
}

// The first place where two byte streams part, shown with what stands around it.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const auto around = [&](const std::string& s) {
        const std::size_t from = at > 40 ? at - 40 : 0;
        std::string shown;
        for (const char c : s.substr(from, 80)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                shown += hex;
            } else {
                shown += c;
            }
        }
        return shown;
    };
    return "at byte " + std::to_string(at) + " of " + std::to_string(a.size()) + " and " +
           std::to_string(b.size()) + ":\n  callora:      " + around(a) + "\n  callora-hall: " + around(b);
}

void expectTwins(const std::vector<Step>& script, bool withFifo) {
    Run runs[2];
    const std::string binaries[2] = {CALLORA_TWIN_CALLER, CALLORA_TWIN_HALL};
    const std::vector<std::string> args[2] = {{}, {"--listen", "127.0.0.1:0"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(binaries[i]);
        std::optional<e2e::PrinterFifo> fifo;
        if (withFifo) {
            fifo.emplace(CALLORA_TWIN_PRINTER);
            fifo->startReading();
        }
        runs[i] = play(binaries[i], args[i], script);
        ASSERT_TRUE(runs[i].status) << "did not end";
        EXPECT_TRUE(runs[i].terminalGivenBack);
    }
    EXPECT_EQ(*runs[0].status, *runs[1].status);
    // The hall's own line of where it listens stands before the game; the rest is the game's.
    std::string hall = runs[1].output;
    const std::vector<std::string> listening = firstMatch(hall, "callora-hall: listening on [^\r\n]*\r?\n");
    ASSERT_FALSE(listening.empty()) << hall.substr(0, 200);
    hall.erase(hall.find(listening[0]), listening[0].size());
    EXPECT_TRUE(runs[0].output == hall) << firstDifference(runs[0].output, hall);
}

TEST(HallTwin, TheOperatorGetsTheSameBytesAsFromTheCallerOnEveryRoad) {
    // The instructions, calls, verifying a winner, cards into the FIFO, a smaller window and back, a
    // stop of the job and its continuation, and *Break* in an entry, which ends the run.
    const std::vector<Step> script = {
        keys("", "Do you need instructions?"),
        keys("y", "CALLORA INSTRUCTIONS"),
        keys(" ", "VERIFYING A WINNER:"),
        keys(" ", "GRAPHICS"),
        keys("y", "COLOR"),
        keys("y", "IBM"),
        toScreen(
            "the board", [](PtySession& s) { s.sendKeys("y"); },
            [](PtySession& s) { return bool(e2e::waitForBoard(s)); }),
        ordinal(2),
        ordinal(3),
        keys("2", "TYPE THE LETTER"),
        keys("n\r", "ENTER THE NUMBER"),
        keys("42\r", "O.K."),
        keys("n", "CONTINUE THE GAME"),
        toScreen(
            "back to the board", [](PtySession& s) { s.sendKeys("y"); },
            [](PtySession& s) { return bool(s.waitForText("Enter your")); }),
        keys("p", "TYPE the EVEN number"),
        toScreen(
            "four cards", [](PtySession& s) { s.sendKeys("4\r"); },
            [](PtySession& s) {
                return bool(s.waitForRows({{21, "  1 = Pick Number   2 = Verify Winner"}}));
            }),
        toScreen(
            "a smaller window", [](PtySession& s) { s.resize(20, 60); },
            [](PtySession& s) { return bool(s.waitForText("Please enlarge it.")); }),
        toScreen(
            "the window back", [](PtySession& s) { s.resize(25, 80); },
            [](PtySession& s) { return bool(s.waitForText("Enter your")); }),
        ordinal(4),
        {"a stop", [](PtySession& s) { s.sendSignal(SIGTSTP); },
         [](PtySession& s) { return s.waitStopped(); }},
        toScreen(
            "the continuation", [](PtySession& s) { s.sendSignal(SIGCONT); },
            [](PtySession& s) { return bool(s.waitForText("Enter your")); }),
        ordinal(5),
        keys("2", "TYPE THE LETTER"),
        keys("\x03", "Hit any key"),
        endingKey(),
    };
    expectTwins(script, true);
}

TEST(HallTwin, TheOperatorGetsTheSameBytesAsFromTheCallerThroughTheErrorStop) {
    // No FIFO: the card run ends in the error stop.
    const std::vector<Step> script = {
        keys("", "Do you need instructions?"),
        keys("n", "GRAPHICS"),
        keys("n", "IBM"),
        keys("n", "Enter your"),
        ordinal(2),
        keys("p", "TYPE the EVEN number"),
        keys("2\r", "Hit any key"),
        endingKey(),
    };
    expectTwins(script, false);
}

TEST(HallTwin, KeysTypedWhileACardRunWaitsOnThePrinterAreCallsInTheirOrder) {
    e2e::PrinterFifo fifo(CALLORA_TWIN_PRINTER);
    fifo.openReadEnd();  // held open, not read: the printer takes what the FIFO holds, then waits
    PtySession s(hallAtNoon(CALLORA_TWIN_HALL, {"--listen", "127.0.0.1:0"}));
    ASSERT_TRUE(answerToBoard(s));
    const int port = portShownIn(s.output());
    ASSERT_GT(port, 0) << s.output().substr(0, 200);
    EventStream viewer(port);
    ASSERT_TRUE(
        viewer.waitForState([](const std::string& j) { return j.find("\"game\":1") != std::string::npos; }));
    s.sendKeys("p");
    ASSERT_TRUE(s.waitForText("TYPE the EVEN number"));
    s.sendKeys("400\r");
    // Once the run waits for the FIFO to take more, five calls are typed (the program reads no key
    // until the run is over), then the printer reads.
    ASSERT_TRUE(s.waitForPoll(
        [](const PtySession::PollWait& wait) {
            return std::any_of(wait.fds.begin(), wait.fds.end(), [](const auto& fd) {
                return fd.file == CALLORA_TWIN_PRINTER && (fd.events & POLLOUT) != 0;
            });
        },
        "room in the printer"));
    s.sendKeys("11111");
    fifo.startReading();
    ASSERT_TRUE(viewer.waitForState([](const std::string& j) { return callsIn(j).size() == 5; }, 120s));
    // One event per call, each adding the number just called; the panel shows the last.
    std::vector<int> seen;
    for (const std::string& state : viewer.states()) {
        const std::vector<int> now = callsIn(state);
        if (now == seen) continue;
        ASSERT_EQ(now.size(), seen.size() + 1) << state;
        ASSERT_TRUE(std::equal(seen.begin(), seen.end(), now.begin())) << state;
        EXPECT_NE(state.find("\"latest\":" + std::to_string(now.back()) + ","), std::string::npos) << state;
        seen = now;
    }
    ASSERT_TRUE(
        s.waitFor([&] { return s.textAt(9, 36, 2) == " 6" && s.cursorRow() == 16; }, "the sixth pick"));
    EXPECT_EQ(std::stoi(s.textAt(11, 35, 2)), seen.back());
    std::vector<int> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(bracketedOnScreen(s), sorted);
}

TEST(HallTwin, TheErrorStopIsTheStoppedPhaseWithTheErrorsText) {
    PtySession s(hallAtNoon(CALLORA_TWIN_HALL, {"--listen", "127.0.0.1:0"}));  // no FIFO: no printer
    ASSERT_TRUE(answerToBoard(s));
    const int port = portShownIn(s.output());
    ASSERT_GT(port, 0) << s.output().substr(0, 200);
    EventStream viewer(port);
    s.sendKeys("1p");
    ASSERT_TRUE(s.waitForText("TYPE the EVEN number"));
    s.sendKeys("2\r");
    ASSERT_TRUE(s.waitForText("Hit any key"));
    const std::string stopped = stateJson(1, {42}, 42, "stopped");
    ASSERT_TRUE(viewer.waitForState([&](const std::string& j) {
        return j == stopped.substr(0, stopped.size() - 1) + ",\"message\":\"Device unavailable\"}";
    }));
    e2e::endErrorStop(s);
    const auto status = s.waitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_TRUE(viewer.waitForEnd());
    EXPECT_EQ(viewer.states().back(), stateJson(1, {42}, 42, "ended"));
}

}  // namespace
}  // namespace hall_test
