// callora-hall for real in a pseudo-terminal, playing the game: the state its viewers get (every
// call in its order, one event each, the run's phase), its end and its signals, and its server as
// plain sockets see it, a hostile client's included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "CalloraScreens.h"
#include "HallTesting.h"
#include "harness/Patterns.h"

namespace hall_test {
namespace {

using e2e::answerToBoard;
using namespace std::string_literals;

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

// Verifies O 75, which is not called, and answers "no more winners": the question whether the
// game goes on waits.
::testing::AssertionResult verifyAnUncalledNumber(PtySession& s) {
    s.sendKeys("2");
    if (auto shown = s.waitForText("TYPE THE LETTER"); !shown) return shown;
    s.sendKeys("O\r");
    if (auto shown = s.waitForText("ENTER THE NUMBER"); !shown) return shown;
    s.sendKeys("75\r");
    if (auto shown = s.waitForText("INCORRECT"); !shown) return shown;
    s.sendKeys("n");
    if (auto shown = s.waitForText("CONTINUE THE GAME"); !shown) return shown;
    return ::testing::AssertionSuccess();
}

// The states a viewer had from the first one that `from` holds for on: each adds one call to the one
// before it, and the last holds `calls`.
::testing::AssertionResult oneEventPerCall(const EventStream& viewer, std::size_t from,
                                           const std::vector<int>& calls) {
    const std::vector<std::string>& states = viewer.states();
    std::vector<int> seen;
    std::size_t events = 0;
    for (std::size_t i = from; i < states.size(); ++i) {
        const std::vector<int> now = callsIn(states[i]);
        if (now == seen) continue;  // the same calls, another phase
        if (now.size() != seen.size() + 1 || !std::equal(seen.begin(), seen.end(), now.begin()))
            return ::testing::AssertionFailure()
                   << "after " << (i > from ? states[i - 1] : "the start") << " came " << states[i];
        const std::string latest = "\"latest\":" + std::to_string(now.back()) + ",";
        if (states[i].find(latest) == std::string::npos)
            return ::testing::AssertionFailure() << states[i] << " does not have its last call as the latest";
        seen = now;
        ++events;
    }
    if (seen != calls) {
        std::ostringstream all;
        for (const std::string& s : states) all << s << "\n";
        return ::testing::AssertionFailure() << "the calls came as\n" << all.str();
    }
    return ::testing::AssertionSuccess() << events << " events";
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(HallState, KeysTypedAheadGiveEveryCallInTheGamesOrderEachAsAnEventOfItsOwn) {
    Hall hall;
    EXPECT_EQ(get(hall.port(), "/state").body, stateJson(0, {}, std::nullopt) + "\n");
    PtySession& s = hall.terminal();
    ASSERT_TRUE(answerToBoard(s));
    ASSERT_TRUE(
        hall.waitForState([](const std::string& j) { return j == stateJson(1, {}, std::nullopt) + "\n"; }));
    EventStream viewer(hall.port());
    ASSERT_TRUE(viewer.waitForState([](const std::string& j) { return gameIn(j) == 1; }));

    // Five presses in one write: the clock stands at noon, so the game calls 42, 39, 7, 30, 5.
    s.sendKeys("11111");
    ASSERT_TRUE(waitForOrdinal(s, 6));
    const std::vector<int> calls = {42, 39, 7, 30, 5};
    ASSERT_TRUE(viewer.waitForState([&](const std::string& j) { return callsIn(j) == calls; }));
    EXPECT_TRUE(oneEventPerCall(viewer, 0, calls));
    EXPECT_EQ(get(hall.port(), "/state").body, stateJson(1, calls, 5) + "\n");
    EXPECT_EQ(std::stoi(s.textAt(11, 35, 2)), 5);

    // Verifying a number shows it in the panel; it is not a call.
    ASSERT_TRUE(verifyAnUncalledNumber(s));
    s.sendKeys("y");
    ASSERT_TRUE(waitForOrdinal(s, 6));
    EXPECT_EQ(get(hall.port(), "/state").body, stateJson(1, calls, 5) + "\n");

    // The end of the game after a verification, while the question waits; a new game is game 2
    // with no calls; one that ends before any call is followed by game 3.
    ASSERT_TRUE(verifyAnUncalledNumber(s));
    s.sendKeys("n");
    ASSERT_TRUE(s.waitForText("PLAY ANOTHER GAME"));
    ASSERT_TRUE(hall.waitForState(
        [&](const std::string& j) { return j == stateJson(1, calls, 5, "game-over") + "\n"; }));
    s.sendKeys("y");
    ASSERT_TRUE(
        hall.waitForState([](const std::string& j) { return j == stateJson(2, {}, std::nullopt) + "\n"; }));
    s.sendKeys("ey");
    ASSERT_TRUE(
        hall.waitForState([](const std::string& j) { return j == stateJson(3, {}, std::nullopt) + "\n"; }));
    ASSERT_TRUE(viewer.waitForState([](const std::string& j) { return gameIn(j) == 3; }));
    const std::size_t game3 = viewer.states().size();

    // The run's end is the last state, and the stream ends with it.
    s.sendKeys("e");
    ASSERT_TRUE(s.waitForText("PLAY ANOTHER GAME"));
    s.sendKeys("n");
    const auto status = s.waitExit(kWait);
    ASSERT_TRUE(status) << s.dump();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(e2e::terminalGivenBack(s));
    EXPECT_TRUE(viewer.waitForEnd());
    const std::vector<std::string> last(viewer.states().begin() + static_cast<long>(game3) - 1,
                                        viewer.states().end());
    EXPECT_EQ(last, (std::vector<std::string>{stateJson(3, {}, std::nullopt),
                                              stateJson(3, {}, std::nullopt, "game-over"),
                                              stateJson(3, {}, std::nullopt, "ended")}));
}

TEST(HallState, AWindowSmallerThanTheBoardStillGivesEveryCallAsItIsMade) {
    Hall hall;
    PtySession& s = hall.terminal();
    ASSERT_TRUE(answerToBoard(s, 'n'));  // no graphics: the board stays 80 columns wide
    EventStream viewer(hall.port());
    ASSERT_TRUE(viewer.waitForState([](const std::string& j) { return gameIn(j) == 1; }));
    s.resize(20, 60);
    ASSERT_TRUE(s.waitForText("Please enlarge it."));
    std::vector<int> calls;
    for (int i = 0; i < 3; ++i) {
        s.sendKeys("1");
        // Nothing of the board is drawn; each call still comes on its own, as it is made.
        ASSERT_TRUE(
            viewer.waitForState([&](const std::string& j) { return callsIn(j).size() == calls.size() + 1; }));
        calls = callsIn(viewer.states().back());
    }
    s.sendKeys("11");
    ASSERT_TRUE(viewer.waitForState([&](const std::string& j) { return callsIn(j).size() == 5; }));
    EXPECT_EQ(callsIn(viewer.states().back()), (std::vector<int>{42, 39, 7, 30, 5}));
    EXPECT_TRUE(oneEventPerCall(viewer, 0, {42, 39, 7, 30, 5}));
}

TEST(HallTerminal, ASignalThatEndsTheRunEndsTheHallAsItEndsTheCallerAndTellsTheViewers) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        Hall hall;
        ASSERT_TRUE(answerToBoard(hall.terminal()));
        EventStream viewer(hall.port());
        ASSERT_TRUE(viewer.waitForState([](const std::string&) { return true; }));
        hall.terminal().sendSignal(sig);
        const auto status = hall.terminal().waitExit(kWait);
        ASSERT_TRUE(status) << hall.terminal().dump();
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "wait status " << *status;
        EXPECT_TRUE(e2e::terminalGivenBack(hall.terminal()));
        EXPECT_TRUE(viewer.waitForEnd());
        ASSERT_FALSE(viewer.states().empty());
        EXPECT_EQ(viewer.states().back(), stateJson(1, {}, std::nullopt, "ended"));
    }
}

TEST(HallHttp, AnswersEveryRequestWithAClearStatusAndLogsTheBadOnes) {
    Hall hall(HallOptions{.args = {"--host", "bingo.example"}});
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    const int port = hall.port();
    const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";
    std::string shortHeaders;
    for (int i = 0; i < 230; ++i) shortHeaders += "X-" + std::to_string(i) + ": a\r\n";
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
        // Requests within 8 KiB that need much of the connection's memory still get their answer.
        {"230 short headers", "GET /state HTTP/1.1\r\n" + host + shortHeaders + "\r\n", 200, ""},
        {"a cookie of 7.9 KiB",
         "GET /state HTTP/1.1\r\n" + host + "Cookie: a=" + std::string(7900, 'c') + "\r\n\r\n", 200, ""},
        // The Host names this server: an address, localhost, a name it was given; nothing else.
        {"Host localhost", "GET /state HTTP/1.1\r\nHost: localhost:8075\r\nConnection: close\r\n\r\n", 200,
         ""},
        {"Host [::1]", "GET /state HTTP/1.1\r\nHost: [::1]:8075\r\nConnection: close\r\n\r\n", 200, ""},
        {"Host 10.0.0.7", "GET /state HTTP/1.1\r\nHost: 10.0.0.7\r\nConnection: close\r\n\r\n", 200, ""},
        {"Host given by --host",
         "GET /state HTTP/1.1\r\nHost: Bingo.Example:8075\r\nConnection: close\r\n\r\n", 200, ""},
        {"Host of another site", "GET /state HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 421,
         "the Host attacker.example is not this server's"},
        {"Host that only begins like an address",
         "GET /events HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n", 421, "127.0.0.1.evil.example"},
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
    // Not HTTP at all: closed without an answer, and no line in the log (without --verbose).
    EXPECT_EQ(hall_test::exchange(port, "NONSENSE\r\n\r\n").status, 0);
    EXPECT_EQ(hall_test::exchange(port, "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"s).status, 0);
    // The head of the page has no body; the page has the state; the state is JSON.
    EXPECT_TRUE(get(port, "/", "HEAD").body.empty());
    EXPECT_EQ(get(port, "/state").header("Content-Type"), "application/json");
    EXPECT_NE(get(port, "/").body.find("data-number=\"75\""), std::string::npos);
    EXPECT_EQ(get(port, "/").header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(get(port, "/").header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    // Nothing of it reached the caller's screen, and the log has none of the library's own lines.
    EXPECT_TRUE(e2e::waitForBoard(hall.terminal()));
    EXPECT_EQ(hall.log().find("no HTTP request"), std::string::npos) << hall.log();
    EXPECT_EQ(hall.log().find("Failed"), std::string::npos) << hall.log();
}

TEST(HallHttp, TwoHundredViewersEachGetEveryCallAndTheViewerOverTheLimitIsTurnedAway) {
    Hall hall;
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    // 16 viewers from each of 16 client addresses.
    std::vector<std::unique_ptr<EventStream>> viewers;
    viewers.reserve(256);
    for (int i = 0; i < 256; ++i)
        viewers.push_back(
            std::make_unique<EventStream>(hall.port(), 0, "127.0.1." + std::to_string(1 + i / 16)));
    for (auto& v : viewers)
        ASSERT_TRUE(
            v->waitForState([](const std::string& j) { return j.find("\"game\":1") != std::string::npos; }));
    const HttpReply refused =
        exchange(hall.port(), "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", kWait,
                 "127.0.2.1");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "5");
    EXPECT_TRUE(hall.waitForLog("too many viewers"));
    viewers.resize(200);

    for (const auto& [next, calls] :
         {std::pair{2, std::vector<int>{42}}, std::pair{3, std::vector<int>{42, 39}}}) {
        call(hall.terminal(), next);
        const std::string wanted = stateJson(1, calls, calls.back());
        for (auto& v : viewers)
            ASSERT_TRUE(v->waitForState([&](const std::string& j) { return j == wanted; }));
    }
    EXPECT_EQ(get(hall.port(), "/state").status, 200);
    // Viewers that leave are no fault: nothing in the log of them.
    viewers.clear();
    EXPECT_EQ(get(hall.port(), "/state").status, 200);
    EXPECT_EQ(hall.log().find("left"), std::string::npos) << hall.log();
}

TEST(HallHttp, AViewerThatNeverReadsIsDroppedAndHoldsUpNoOne) {
    Hall hall(HallOptions{.args = {"--verbose"}});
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
    EXPECT_TRUE(stuck.waitForEnd());
    EXPECT_TRUE(hall.waitForLog("(1 watching)"));
}

TEST(HallHttp, IdleConnectionsAreClosedAndStreamsKeptAliveWithComments) {
    Hall hall(HallOptions{.env = {"CALLORA_HALL_TIMEOUT=2"}});
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    EventStream viewer(hall.port());
    ASSERT_TRUE(viewer.waitForState([](const std::string&) { return true; }));
    // A connection that says nothing is closed without an answer.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(hall.port(), "", 20s).status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 19s);
    // Meanwhile the stream has had its comment lines and is still open.
    ASSERT_TRUE(viewer.waitForState(
        [&](const std::string&) { return viewer.body().find(": keep-alive\n") != std::string::npos; }));
    EXPECT_TRUE(viewer.poll());
}

// Runs a program (from PATH) with its arguments, its standard output thrown away; whether it ended
// with status 0.
bool run(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This test's thread (and what it starts) on a network of its own, and a second machine, the
// viewer's: a network namespace that a child process holds, joined to this one by a veth pair
// (192.0.2.1 here, 192.0.2.2 there, a documentation network nothing routes). Taking the link down
// on the viewer's side is a viewer's machine that stops: what is sent to it is never acknowledged.
class ViewersMachine {
   public:
    ViewersMachine() {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || unshare(CLONE_NEWNET) != 0) {
            error_ = std::string("no network namespace of its own: ") + std::strerror(errno);
            return;
        }
        int ready[2] = {-1, -1};
        int hold[2] = {-1, -1};
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
        holder_ = fork();
        if (holder_ == 0) {
            close(ready[0]);
            close(hold[1]);
            char byte = 1;
            if (unshare(CLONE_NEWNET) != 0 || write(ready[1], &byte, 1) != 1) _exit(1);
            [[maybe_unused]] const ssize_t n = read(hold[0], &byte, 1);  // until the test is over
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char byte = 0;
        const bool started = holder_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!started) {
            error_ = "the viewer's namespace did not come";
            return;
        }
        there_ = std::to_string(holder_);
        const std::vector<std::vector<std::string>> setUp = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "link", "add", "hall0", "type", "veth", "peer", "name", "viewer0", "netns", there_},
            {"ip", "addr", "add", "192.0.2.1/24", "dev", "hall0"},
            {"ip", "link", "set", "hall0", "up"},
            {"nsenter", "-t", there_, "-n", "ip", "addr", "add", "192.0.2.2/24", "dev", "viewer0"},
            {"nsenter", "-t", there_, "-n", "ip", "link", "set", "viewer0", "up"},
        };
        for (const auto& command : setUp) {
            if (!run(command)) {
                error_ = "failed: " + command[0] + " " + command[1] + " " + command[2] + " " + command[3];
                return;
            }
        }
        ok_ = true;
    }
    ~ViewersMachine() {
        if (hold_ >= 0) close(hold_);
        if (holder_ > 0) waitpid(holder_, nullptr, 0);
        if (home_ >= 0) {
            setns(home_, CLONE_NEWNET);
            close(home_);
        }
    }
    ViewersMachine(const ViewersMachine&) = delete;
    ViewersMachine& operator=(const ViewersMachine&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // A TCP connection from the viewer's machine to `port` here, -1 if it cannot be made.
    int connectFromThere(int port) const {
        const int viewers = open(("/proc/" + there_ + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        const int here = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int fd = -1;
        if (viewers >= 0 && here >= 0 && setns(viewers, CLONE_NEWNET) == 0) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            setns(here, CLONE_NEWNET);
        }
        if (viewers >= 0) close(viewers);
        if (here >= 0) close(here);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "192.0.2.1", &address.sin_addr);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    // The viewer's machine stops: its end of the link goes down.
    bool stop() const { return run({"nsenter", "-t", there_, "-n", "ip", "link", "set", "viewer0", "down"}); }

   private:
    int home_ = -1;
    pid_t holder_ = -1;
    int hold_ = -1;
    std::string there_;
    bool ok_ = false;
    std::string error_;
};

TEST(HallHttp, AStreamThatTheViewersMachineStopsAcknowledgingIsGivenUp) {
    if (geteuid() != 0) GTEST_SKIP() << "a network of its own (a network namespace) needs root";
    ViewersMachine machine;
    ASSERT_TRUE(machine.ok()) << machine.error();
    // Idle time-out 2 s, so a keep-alive every second, and 2 s for bytes to be acknowledged.
    Hall hall(HallOptions{.env = {"CALLORA_HALL_TIMEOUT=2"}, .listen = "0.0.0.0:0", .args = {"--verbose"}});
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    const int viewer = machine.connectFromThere(hall.port());
    ASSERT_GE(viewer, 0) << std::strerror(errno);
    const std::string request = "GET /events HTTP/1.1\r\nHost: 192.0.2.1\r\n\r\n";
    ASSERT_EQ(send(viewer, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string got;
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (got.find("\ndata:") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd ready{viewer, POLLIN, 0};
        char buffer[4096];
        if (poll(&ready, 1, 50) > 0) {
            const ssize_t n = recv(viewer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ASSERT_NE(got.find("\ndata:"), std::string::npos) << got;
    ASSERT_TRUE(hall.waitForLog("viewer 192.0.2.2:"));
    ASSERT_TRUE(machine.stop());
    // The keep-alives go out and are never acknowledged: the stream is given up, its place freed.
    EXPECT_TRUE(hall.waitForLog(" left (0 watching)", 30s));
    // And the hall goes on for everyone else.
    EventStream here(hall.port());
    call(hall.terminal(), 2);
    EXPECT_TRUE(here.waitForState([](const std::string& j) { return callsIn(j) == std::vector<int>{42}; }));
    close(viewer);
}

// What a client that means harm can take: the limits hold, each refused connection hears why, and
// the place of a closed stream is free at once.
TEST(HallHttp, NoClientFillsTheConnectionsAndEveryRefusalHasAStatus) {
    // The idle time-out and the keep-alives far off: what closes a connection here is the server's
    // own watch.
    Hall hall(HallOptions{.env = {"CALLORA_HALL_TIMEOUT=120"}});
    ASSERT_TRUE(answerToBoard(hall.terminal()));
    const int port = hall.port();

    // A head that never ends (slowloris) is answered 408 and closed within the head's 5 s.
    {
        const int fd = connectTo(port, "127.0.3.1");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 34, MSG_NOSIGNAL), 34);
        const auto started = std::chrono::steady_clock::now();
        const HttpReply reply = readReply(fd, 60s);
        EXPECT_EQ(reply.status, 408);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        EXPECT_TRUE(hall.waitForLog("408 for 127.0.3.1"));
    }

    // 16 connections from one address; the 17th is answered 503 with Retry-After. A stream its viewer
    // closes frees its place at once, though it waits for the next state and no keep-alive comes.
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < 16; ++i) streams.push_back(std::make_unique<EventStream>(port, 0, "127.0.3.2"));
    for (auto& v : streams) ASSERT_TRUE(v->waitForState([](const std::string&) { return true; }));
    const HttpReply over =
        exchange(port, "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kWait, "127.0.3.2");
    EXPECT_EQ(over.status, 503);
    EXPECT_EQ(over.header("Retry-After"), "5");
    EXPECT_TRUE(hall.waitForLog("503 for 127.0.3.2"));
    EXPECT_EQ(get(port, "/state").status, 200);  // another address is served meanwhile
    streams.pop_back();
    const auto closed = std::chrono::steady_clock::now();
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() - closed < 20s)
        status = exchange(port, "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", kWait,
                          "127.0.3.2")
                     .status;
    EXPECT_EQ(status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 5s) << "the closed stream kept its place";
    streams.clear();

    // A thousand connections at once, from many addresses: every one gets an answer, the ones over
    // the limits a 503.
    std::vector<int> fds;
    const std::string request = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectTo(port, "127.0.4." + std::to_string(1 + i / 10));
        if (fd >= 0) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    int answered = 0;
    int refused = 0;
    for (const int fd : fds) {
        if (fd < 0) continue;
        pollfd in{fd, POLLIN, 0};
        char first[12] = {};
        if (poll(&in, 1, 30000) == 1 && recv(fd, first, sizeof first, 0) == sizeof first) {
            ++answered;
            if (std::string_view(first, sizeof first) == "HTTP/1.1 503") ++refused;
        }
        close(fd);
    }
    EXPECT_EQ(std::count(fds.begin(), fds.end(), -1), 0);
    EXPECT_EQ(answered, 1000) << refused << " of them 503";
    // And the game went on meanwhile.
    call(hall.terminal(), 2);
    EXPECT_TRUE(hall.waitForState([](const std::string& j) { return j == stateJson(1, {42}, 42) + "\n"; }));
}

TEST(HallTerminal, LogLinesWaitWhileStandardErrorIsTheGamesTerminal) {
    // Standard error is the operator's terminal: the only line before the game starts is where it
    // listens; the refusal during the game comes after the game, not into its screen.
    PtySession s(hallAtNoon(CALLORA_HALL_BINARY, {"--listen", "127.0.0.1:0"}));
    ASSERT_TRUE(answerToBoard(s));
    const int port = portShownIn(s.output());
    ASSERT_GT(port, 0) << s.output().substr(0, 200);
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

// Opens the FIFO at `path` without blocking and reads it, `chunk` bytes at a time, into `text`
// until `done(text)` holds or kWait passes, letting `s` run meanwhile; then closes it.
template <class Done>
void readFifoUntil(PtySession& s, const std::string& path, std::size_t chunk, std::string& text, Done done) {
    const int err = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(err, 0);
    std::vector<char> buffer(chunk);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!done(text) && std::chrono::steady_clock::now() < until) {
        const ssize_t n = read(err, buffer.data(), buffer.size());
        if (n > 0)
            text.append(buffer.data(), static_cast<std::size_t>(n));
        else
            s.waitForQuiet(5ms, 5ms);
    }
    close(err);
}

TEST(HallTerminal, AStandardErrorThatNobodyReadsHoldsUpNeitherTheGameNorTheViewers) {
    // Standard error is a pipe whose only reader is callora-hall itself, which never reads it.
    ScratchDir dir;
    LaunchOptions launch = hallAtNoon(CALLORA_HALL_BINARY, {"--listen", "127.0.0.1:0"});
    launch.wrapper = {"sh", "-c", "mkfifo \"$D/err\" && exec 3<>\"$D/err\" && exec \"$0\" \"$@\" 2>&3"};
    launch.env.push_back("D=" + dir.path());
    PtySession s(launch);
    ASSERT_TRUE(answerToBoard(s));
    // Its port, from the pipe it cannot have filled yet.
    int port = 0;
    {
        std::string text;
        ASSERT_NO_FATAL_FAILURE(readFifoUntil(s, dir.path() + "/err", 512, text, [](const std::string& t) {
            return t.find('\n') != std::string::npos;
        }));  // closed, and from now on nobody reads it
        port = portShownIn(text);
        ASSERT_GT(port, 0) << text;
    }
    EventStream viewer(port);
    ASSERT_TRUE(viewer.waitForState([](const std::string&) { return true; }));
    // Far more log lines than the pipe and the log's buffer hold: each a refused request.
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(get(port, "/no-such-page-" + std::to_string(i)).status, 404);
    call(s, 2);
    EXPECT_TRUE(viewer.waitForState([](const std::string& j) { return callsIn(j) == std::vector<int>{42}; }));
    // Once standard error is read again, the lines that did not fit are counted in one line, with
    // no other line to bring it.
    {
        std::string text;
        ASSERT_NO_FATAL_FAILURE(readFifoUntil(s, dir.path() + "/err", 65536, text, [](const std::string& t) {
            return t.find("lines left out") != std::string::npos;
        }));
        EXPECT_NE(text.find("callora-hall: 404 for 127.0.0.1:"), std::string::npos);
        EXPECT_TRUE(std::regex_search(
            text, std::regex(R"(callora-hall: \([0-9]+ lines left out: the log was full\))")))
            << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    }
    s.sendSignal(SIGTERM);
    const auto status = s.waitExit(kWait);
    ASSERT_TRUE(status) << "SIGTERM did not end callora-hall";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_TRUE(viewer.waitForEnd());
    EXPECT_EQ(countOf(viewer.body(), "\"phase\":\"ended\""), 1U);
}

}  // namespace
}  // namespace hall_test
