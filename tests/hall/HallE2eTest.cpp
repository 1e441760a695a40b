// callora-hall with the real caller behind it: the board read off the caller's screen, served as
// state, page and event stream; the operator's terminal as if the caller ran alone; the limits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <sstream>

#include "CalloraScreens.h"
#include "HallTesting.h"
#include "harness/Patterns.h"

namespace hall_test {
namespace {

using e2e::answerToBoard;
using namespace std::string_literals;

int gameIn(const std::string& json) {
    return std::atoi(json.c_str() + json.find("\"game\":") + 7);
}

std::vector<int> callsIn(const std::string& json) {
    std::vector<int> calls;
    const auto open = json.find('[');
    const auto close = json.find(']');
    std::istringstream list(json.substr(open + 1, close - open - 1));
    for (std::string n; std::getline(list, n, ',');) calls.push_back(std::stoi(n));
    return calls;
}

// Waits until the panel's ordinal field shows the pick to come, so that the call before it is drawn.
::testing::AssertionResult waitForOrdinal(PtySession& s, int next) {
    const std::string field = next < 10 ? " " + std::to_string(next) : std::to_string(next);
    return s.waitFor([&] { return s.textAt(9, 36, 2) == field && s.cursorRow() == 16; },
                     "the ordinal " + field + " in the panel");
}

// Presses 1 and waits for the call; the number the panel shows.
int call(PtySession& s, int next) {
    s.sendKeys("1");
    EXPECT_TRUE(waitForOrdinal(s, next));
    return std::stoi(s.textAt(11, 35, 2));
}

TEST(HallState, FollowsTheCallsInTheirOrderAndANewGame) {
    Hall hall;
    EXPECT_EQ(get(hall.port(), "/state").body, stateJson(0, {}, std::nullopt) + "\n");
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    ASSERT_TRUE(
        hall.waitForState([](const std::string& s) { return s == stateJson(1, {}, std::nullopt) + "\n"; }));

    // The clock stands at noon: 42, 39, 7, 30, 5 in this order, each the latest when it is made.
    std::vector<int> calls;
    for (int i = 0; i < 5; ++i) {
        calls.push_back(call(hall.terminal(), i + 2));
        const std::string wanted = stateJson(1, calls, calls.back()) + "\n";
        ASSERT_TRUE(hall.waitForState([&](const std::string& s) { return s == wanted; }));
    }
    EXPECT_EQ(calls, (std::vector<int>{42, 39, 7, 30, 5}));
    auto sorted = calls;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(bracketedOnScreen(hall.terminal()), sorted);

    // Verifying a number shows it in the panel; it is not a call.
    PtySession& s = hall.terminal();
    s.sendKeys("2");
    ASSERT_TRUE(s.waitForText("TYPE THE LETTER"));
    s.sendKeys("O\r");
    ASSERT_TRUE(s.waitForText("ENTER THE NUMBER"));
    s.sendKeys("75\r");
    ASSERT_TRUE(s.waitForText("INCORRECT"));
    s.sendKeys("n");
    ASSERT_TRUE(s.waitForText("CONTINUE THE GAME"));
    s.sendKeys("y");
    ASSERT_TRUE(waitForOrdinal(s, 6));
    EXPECT_EQ(get(hall.port(), "/state").body, stateJson(1, calls, 5) + "\n");

    // End the game and play another: a fresh board is game 2 with no calls.
    s.sendKeys("e");
    ASSERT_TRUE(s.waitForText("PLAY ANOTHER GAME"));
    s.sendKeys("y");
    ASSERT_TRUE(
        hall.waitForState([](const std::string& j) { return j == stateJson(2, {}, std::nullopt) + "\n"; }));
    // And one that ends before any call, also after verifying nothing: the next is game 3.
    s.sendKeys("e");
    ASSERT_TRUE(s.waitForText("PLAY ANOTHER GAME"));
    s.sendKeys("y");
    ASSERT_TRUE(
        hall.waitForState([](const std::string& j) { return j == stateJson(3, {}, std::nullopt) + "\n"; }));
}

// The screens the operator sees, cell by cell, with the caller run directly and through callora-hall.
struct Step {
    std::string keys;
    std::function<bool(PtySession&)> reached;
};

std::vector<std::string> cellsOf(const PtySession& s) {
    std::vector<std::string> cells;
    for (int row = 1; row <= s.rows(); ++row) {
        for (int col = 1; col <= s.cols(); ++col) {
            const e2e::CellInfo c = s.cell(row, col);
            cells.push_back(c.text + "/" + std::to_string(c.fg) + "/" + std::to_string(c.bg) +
                            (c.bold ? "b" : "") + (c.reverse ? "r" : "") + (c.blink ? "k" : "") +
                            (c.underline ? "u" : ""));
        }
    }
    cells.push_back("cursor " + std::to_string(s.cursorRow()) + "," + std::to_string(s.cursorCol()) +
                    (s.cursorVisible() ? " shown" : " hidden"));
    return cells;
}

// Reads `s` until its cells are those of `reference`.
::testing::AssertionResult sameScreen(PtySession& s, const PtySession& reference) {
    const std::vector<std::string> wanted = cellsOf(reference);
    return s.waitFor([&] { return cellsOf(s) == wanted; }, "the screen of the caller alone");
}

TEST(HallTerminal, TheOperatorSeesTheSameScreensAsWithTheCallerAlone) {
    Hall hall;
    PtySession direct(callerAtNoon());
    PtySession* both[] = {&direct, &hall.terminal()};
    auto ordinal = [](int next) { return [next](PtySession& s) { return bool(waitForOrdinal(s, next)); }; };
    auto text = [](const std::string& t) { return [t](PtySession& s) { return bool(s.waitForText(t)); }; };
    const std::vector<Step> script = {
        {"", text("Do you need instructions?")},
        {"y", text("CALLORA INSTRUCTIONS")},  // in colour-less text
        {" ", text("VERIFYING A WINNER:")},
        {" ", text("GRAPHICS")},
        {"y", text("COLOR")},
        {"y", text("IBM")},
        {"n", [](PtySession& s) { return bool(e2e::waitForBoard(s)) || s.textAt(9, 29, 9) == "NUMBER  1"; }},
        {"1", ordinal(2)},
        {"1", ordinal(3)},
        {"x", [](PtySession& s) { return s.waitForQuiet(50ms); }},
        {"1", ordinal(4)},
        {"2", text("TYPE THE LETTER")},
        {"n\r", text("ENTER THE NUMBER")},
        {"42\r", text("O.K.")},
        {"n", text("CONTINUE THE GAME")},
        {"y", ordinal(4)},
        {"e", text("PLAY ANOTHER GAME")},
    };
    for (std::size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ", keys \"" + script[i].keys + "\"");
        for (PtySession* s : both) {
            s->sendKeys(script[i].keys);
            ASSERT_TRUE(script[i].reached(*s)) << s->dump();
        }
        // The caller alone has drawn all of it; through callora-hall the same screen comes, one relay
        // later.
        ASSERT_TRUE(direct.waitForQuiet(30ms));
        EXPECT_TRUE(sameScreen(hall.terminal(), direct));
        EXPECT_EQ(cellsOf(direct), cellsOf(hall.terminal())) << "direct:\n"
                                                             << direct.dump() << "through callora-hall:\n"
                                                             << hall.terminal().dump();
    }
    // A window 40 columns wide: the board fills it, and the hall still reads it.
    for (PtySession* s : both) {
        s->sendKeys("y");
        ASSERT_TRUE(s->waitFor([&] { return s->textAt(9, 29, 9) == "NUMBER  1"; }, "a fresh board"));
        s->resize(25, 40);
        s->sendKeys("1");
        ASSERT_TRUE(waitForOrdinal(*s, 2));
    }
    ASSERT_TRUE(direct.waitForQuiet(30ms));
    EXPECT_TRUE(sameScreen(hall.terminal(), direct));
    EXPECT_EQ(cellsOf(direct), cellsOf(hall.terminal()));
    EXPECT_TRUE(hall.waitForState([](const std::string& j) { return j == stateJson(2, {30}, 30) + "\n"; }));
}

TEST(HallTerminal, TheCallersEndIsTheHallsEndAndTheTerminalIsGivenBack) {
    Hall hall;
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    EventStream viewers[] = {EventStream(hall.port()), EventStream(hall.port()), EventStream(hall.port())};
    for (EventStream& v : viewers) ASSERT_TRUE(v.waitForState([](const std::string&) { return true; }));
    hall.terminal().sendKeys("e");
    ASSERT_TRUE(hall.terminal().waitForText("PLAY ANOTHER GAME"));
    hall.terminal().sendKeys("n");
    const auto status = hall.terminal().waitExit(kWait);
    ASSERT_TRUE(status) << hall.terminal().dump();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(e2e::terminalGivenBack(hall.terminal()));
    for (EventStream& v : viewers) EXPECT_TRUE(v.waitForEnd());
}

TEST(HallTerminal, SignalsReachTheCallerAndItsStatusIsTheHalls) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        Hall hall;
        ASSERT_TRUE(answerToBoard(hall.terminal()));
        EventStream viewer(hall.port());
        ASSERT_TRUE(viewer.waitForState([](const std::string&) { return true; }));
        hall.terminal().sendSignal(sig);
        const auto status = hall.terminal().waitExit(kWait);
        ASSERT_TRUE(status) << hall.terminal().dump();
        // The caller ends by the signal; callora-hall reports it as a shell does, 128 + the signal.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + sig) << "wait status " << *status;
        EXPECT_TRUE(e2e::terminalGivenBack(hall.terminal()));
        EXPECT_TRUE(viewer.waitForEnd());
    }
}

TEST(HallHttp, AnswersEveryRequestWithAClearStatusAndLogsTheBadOnes) {
    Hall hall;
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    const int port = hall.port();
    const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";
    struct Case {
        std::string name;
        std::string request;
        int status;
        std::string logged;  // "" when the request is a good one
    };
    const std::vector<Case> cases = {
        {"the page", "GET / HTTP/1.1\r\n" + host + "\r\n", 200, ""},
        {"the page's head", "HEAD / HTTP/1.1\r\n" + host + "\r\n", 200, ""},
        {"the state", "GET /state HTTP/1.1\r\n" + host + "\r\n", 200, ""},
        {"HTTP/1.0", "GET /state HTTP/1.0\r\n\r\n", 200, ""},
        {"an unknown path", "GET /admin HTTP/1.1\r\n" + host + "\r\n", 404, "GET /admin: not found"},
        {"a query on the page", "GET /x?<script> HTTP/1.1\r\n" + host + "\r\n", 404, "not found"},
        {"POST", "POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc", 405,
         "POST /: method not allowed"},
        {"DELETE", "DELETE /state HTTP/1.1\r\n" + host + "\r\n", 405, "DELETE /state"},
        {"a head over 8 KiB", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(9000, 'a') + "\r\n\r\n",
         431, "a head of"},
        {"a body over 8 KiB", "GET / HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n", 413,
         "a body of"},
        {"a head far over the limit",
         "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(70000, 'a') + "\r\n\r\n", -1, ""},
        {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400, "Host"},
        // Not HTTP at all: closed without an answer.
        {"a broken request line", "NONSENSE\r\n\r\n", 0, "no HTTP request came on it"},
        {"binary bytes", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"s, 0,
         "no HTTP request came on it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = exchange(port, c.request);
        if (c.status == -1) {
            EXPECT_GE(reply.status, 400);  // refused by the server's own limit, or cut off
        } else {
            EXPECT_EQ(reply.status, c.status) << reply.head;
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(hall.waitForLog(c.logged));
        }
        if (c.status == 405) {
            EXPECT_EQ(reply.header("Allow"), "GET, HEAD");
        }
    }
    // The head of the page has no body; the page has the state; the state is JSON.
    EXPECT_TRUE(get(port, "/", "HEAD").body.empty());
    EXPECT_EQ(get(port, "/state").header("Content-Type"), "application/json");
    EXPECT_NE(get(port, "/").body.find("data-number=\"75\""), std::string::npos);
    // A log line stands for every refusal, and nothing of it reached the caller's screen.
    EXPECT_TRUE(e2e::waitForBoard(hall.terminal()));
    EXPECT_EQ(get(port, "/state").status, 200);
}

TEST(HallHttp, TwoHundredViewersEachGetEveryCallAndTheViewerOverTheLimitIsTurnedAway) {
    Hall hall;
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    std::vector<std::unique_ptr<EventStream>> viewers;
    viewers.reserve(256);
    for (int i = 0; i < 256; ++i) viewers.push_back(std::make_unique<EventStream>(hall.port()));
    for (auto& v : viewers)
        ASSERT_TRUE(
            v->waitForState([](const std::string& j) { return j.find("\"game\":1") != std::string::npos; }));
    // The 257th.
    const HttpReply refused = get(hall.port(), "/events");
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(hall.waitForLog("too many viewers"));
    viewers.resize(200);

    for (const auto& [next, calls] :
         {std::pair{2, std::vector<int>{42}}, std::pair{3, std::vector<int>{42, 39}}}) {
        call(hall.terminal(), next);
        const std::string wanted = stateJson(1, calls, calls.back());
        for (auto& v : viewers)
            ASSERT_TRUE(v->waitForState([&](const std::string& j) { return j == wanted; }));
    }
    // The page and the state are served beside them.
    EXPECT_EQ(get(hall.port(), "/state").status, 200);
}

TEST(HallHttp, AViewerThatNeverReadsIsDroppedAndHoldsUpNoOne) {
    Hall hall;
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    EventStream stuck(hall.port(), 1024);  // never read below
    EventStream reader(hall.port());
    ASSERT_TRUE(reader.waitForState([](const std::string&) { return true; }));
    ASSERT_TRUE(hall.waitForLog("(2 watching)"));
    PtySession& s = hall.terminal();
    bool dropped = false;
    for (int game = 1; game <= 8 && !dropped; ++game) {
        for (int next = 2; next <= 76; ++next) {
            call(s, next);
            ASSERT_TRUE(reader.waitForState([&](const std::string& j) {
                return gameIn(j) == game && callsIn(j).size() == static_cast<std::size_t>(next - 1);
            }));
            if (hall.log().find("dropped the viewer") != std::string::npos) {
                dropped = true;
                break;
            }
        }
        s.sendKeys("e");
        ASSERT_TRUE(s.waitForText("PLAY ANOTHER GAME"));
        s.sendKeys("y");
        ASSERT_TRUE(waitForOrdinal(s, 1));
    }
    EXPECT_TRUE(dropped) << hall.log();
    // The stuck viewer's connection is closed: what it finds is followed by the end.
    EXPECT_TRUE(stuck.waitForEnd());
    EXPECT_TRUE(hall.waitForLog("(1 watching)"));
}

TEST(HallHttp, IdleConnectionsAreClosedAndStreamsKeptAliveWithComments) {
    Hall hall(HallOptions{.env = {"CALLORA_HALL_TIMEOUT=2"}});
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    EventStream viewer(hall.port());
    ASSERT_TRUE(viewer.waitForState([](const std::string&) { return true; }));
    // A connection that says nothing, and one that stops half-way through its request: both are
    // closed by the server, without an answer.
    for (const std::string request : {"", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"}) {
        const auto started = std::chrono::steady_clock::now();
        const HttpReply reply = exchange(hall.port(), request, 20s);
        EXPECT_EQ(reply.status, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 19s)
            << "the server kept \"" << request << "\" open";
    }
    // Meanwhile the stream has had its comment lines and is still open.
    viewer.poll();
    EXPECT_NE(viewer.body().find(": keep-alive\n"), std::string::npos);
    EXPECT_TRUE(viewer.poll());
}

TEST(HallTerminal, LogLinesWaitWhileStandardErrorIsTheCallersTerminal) {
    // Standard error is the operator's terminal: the only line before the caller starts is where it
    // listens; the refusal during the game comes after the game, not into its screen.
    LaunchOptions launch;
    launch.env = {"TZ=UTC"};
    launch.binary = CALLORA_HALL_BINARY;
    launch.args = {"--listen", "127.0.0.1:0", "--", CALLORA_BINARY};
    PtySession s(launch);
    ASSERT_TRUE(answerToBoard(s));
    const std::vector<std::string> match =
        firstMatch(s.output(), "callora-hall: listening on 127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_FALSE(match.empty()) << s.output().substr(0, 200);
    const int port = std::stoi(match[1]);
    const std::size_t before = s.output().size();
    EXPECT_EQ(get(port, "/nowhere").status, 404);
    s.sendKeys("1");
    ASSERT_TRUE(waitForOrdinal(s, 2));
    EXPECT_EQ(s.output().find("callora-hall:", before), std::string::npos);
    s.sendKeys("e");
    ASSERT_TRUE(s.waitForText("PLAY ANOTHER GAME"));
    s.sendKeys("n");
    ASSERT_TRUE(s.waitExit());
    EXPECT_NE(s.output().find("callora-hall: 404 for 127.0.0.1:", before), std::string::npos);
}

}  // namespace
}  // namespace hall_test
