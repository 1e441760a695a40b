// callora-hall --publish into nginx with nchan, as a hall too big for one machine runs it: two
// nginx servers (the example site, doc/nginx/callora-hall.conf) sharing one Redis, thousands of
// viewers on their event streams, and the faults such a set-up meets: a viewer that comes back, Redis
// and an nginx that go away for a while, a publisher that takes the connection and never answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "CalloraScreens.h"
#include "Fanout.h"
#ifdef CALLORA_HALL_SCREENSHOTS
#include "Browser.h"
#endif
#include "HallTesting.h"

namespace hall_test {
namespace {

using e2e::answerToBoard;
using Clock = std::chrono::steady_clock;

int gameOf(const std::string& json) {
    const auto at = json.find("\"game\":");
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 7);
}

::testing::AssertionResult waitForOrdinal(PtySession& s, int next) {
    const std::string field = next < 10 ? " " + std::to_string(next) : std::to_string(next);
    return s.waitFor([&] { return s.textAt(9, 36, 2) == field && s.cursorRow() == 16; },
                     "the ordinal " + field + " in the panel");
}

// Presses 1 and waits for the call on the operator's screen; the number called, and how long the key
// took to reach the screen.
int call(PtySession& s, int next, double* millis = nullptr) {
    const auto start = Clock::now();
    s.sendKeys("1");
    EXPECT_TRUE(waitForOrdinal(s, next));
    if (millis != nullptr) *millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return std::stoi(s.textAt(11, 35, 2));
}

// The states one viewer received are the game's in its order: each one differs from the one before,
// none goes back (a game, then its calls one by one), no call is skipped, no event comes twice.
::testing::AssertionResult inOrder(const Viewers::Viewer& v, const std::vector<int>& calls) {
    std::vector<std::string> ids;
    for (std::size_t k = 0; k < v.states.size(); ++k) {
        const std::string& data = v.states[k].data;
        ids.push_back(v.states[k].id);
        const std::vector<int> got = callsOf(data);
        const bool made = got.size() <= calls.size() && std::equal(got.begin(), got.end(), calls.begin());
        if (gameOf(data) == 1 && !made)
            return ::testing::AssertionFailure()
                   << "state " << k << " has calls that the game did not make: " << data;
        if (k == 0) continue;
        const std::string& before = v.states[k - 1].data;
        const int game = gameOf(data);
        const int gameBefore = gameOf(before);
        const auto n = callsOf(data).size();
        const auto nBefore = callsOf(before).size();
        if (data == before) return ::testing::AssertionFailure() << "state " << k << " came twice: " << data;
        if (game < gameBefore || (game == gameBefore && (n < nBefore || n > nBefore + 1)))
            return ::testing::AssertionFailure()
                   << "state " << k << " does not follow the one before it:\n  " << before << "\n  " << data;
    }
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        return ::testing::AssertionFailure() << "an event id came twice";
    return ::testing::AssertionSuccess();
}

// The board up, and its game begun on /state.
::testing::AssertionResult toBoard(Hall& hall) {
    if (auto shown = answerToBoard(hall.terminal()); !shown) return shown;
    return hall.waitForState([](const std::string& json) { return gameOf(json) == 1; });
}

bool hasCalls(const Viewers::Viewer& v, const std::vector<int>& calls) {
    return !v.states.empty() && gameOf(v.states.back().data) == 1 && callsOf(v.states.back().data) == calls;
}

// Redis, two nginx servers on it and callora-hall publishing to the first, with viewers on both.
struct FanoutHall {
    ScratchDir dir;
    int hallPort = freePort();
    Redis redis{dir.path() + "/redis"};
    std::unique_ptr<Nginx> front, second;
    std::unique_ptr<Viewers> viewers;
    std::unique_ptr<Hall> hall;

    ::testing::AssertionResult start(int perServer) {
        if (auto started = redis.start(); !started) return started;
        front = std::make_unique<Nginx>(dir.path() + "/front", hallPort, redis.port());
        second = std::make_unique<Nginx>(dir.path() + "/second", hallPort, redis.port());
        if (auto started = front->start(); !started) return started;
        if (auto started = second->start(); !started) return started;
        viewers =
            std::make_unique<Viewers>(std::vector<int>{front->viewerPort(), second->viewerPort()}, perServer);
        if (auto connected = viewers->waitUntilConnected(); !connected)
            return connected << "\nnginx's log:\n" << front->errorLog() << second->errorLog();
        HallOptions options;
        options.listen = "127.0.0.1:" + std::to_string(hallPort);
        options.args = {"--publish", front->publishUrl()};
        hall = std::make_unique<Hall>(options);
        if (hall->port() != hallPort) return ::testing::AssertionFailure() << "callora-hall did not start";
        return toBoard(*hall);
    }
};

TEST(HallFanout, TwoThousandViewersOnTwoServersGetEveryStateInOrderAndOneThatComesBackWhatItMissed) {
    FanoutHall f;
    ASSERT_TRUE(f.start(1000));
    Viewers& viewers = *f.viewers;
    // Ten viewers on each server leave after the fifth call and come back after the ninth.
    const auto leave = [&](bool back) {
        for (const std::size_t first : {std::size_t{0}, std::size_t{1000}})
            back ? viewers.letGo(first, first + 10) : viewers.hold(first, first + 10);
    };
    std::vector<int> calls;
    for (int k = 0; k < 20; ++k) {
        calls.push_back(call(f.hall->terminal(), k + 2));
        if (k == 4) {
            ASSERT_TRUE(viewers.waitUntilEach([&](const Viewers::Viewer& v) { return hasCalls(v, calls); }));
            leave(false);
        }
        if (k == 8) {
            // Four calls missed, fewer than the states nginx keeps.
            leave(true);
            ASSERT_TRUE(viewers.waitUntilEach([&](const Viewers::Viewer& v) { return hasCalls(v, calls); }));
        }
    }
    ASSERT_TRUE(viewers.waitUntilEach([&](const Viewers::Viewer& v) { return hasCalls(v, calls); }));
    const auto seen = viewers.snapshot();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Viewers::Viewer& v = seen[i];
        ASSERT_TRUE(inOrder(v, calls)) << "viewer " << i;
        // From the board before the first call to the twentieth: every call its own state.
        ASSERT_FALSE(v.states.empty());
        EXPECT_TRUE(callsOf(v.states.front().data).empty())
            << "viewer " << i << ": " << v.states.front().data;
        const bool cameBack = i % 1000 < 10;
        EXPECT_EQ(v.opened, cameBack ? 2 : 1) << "viewer " << i;
    }
    EXPECT_EQ(f.hall->log().find("unreachable"), std::string::npos) << f.hall->log();
}

TEST(HallFanout, ViewersEndWithTheRightStateAfterRedisAndTheNginxPublishedToWentAway) {
    FanoutHall f;
    ASSERT_TRUE(f.start(100));
    Viewers& viewers = *f.viewers;
    PtySession& operatorTerminal = f.hall->terminal();
    std::vector<int> calls;
    std::vector<double> keyMillis;
    const auto callAndTime = [&](int next) {
        double millis = 0;
        calls.push_back(call(operatorTerminal, next, &millis));
        keyMillis.push_back(millis);
    };
    for (int next = 2; next <= 4; ++next) callAndTime(next);
    ASSERT_TRUE(viewers.waitUntilEach([&](const Viewers::Viewer& v) { return hasCalls(v, calls); }));

    // Redis away for five seconds, calls made meanwhile.
    f.redis.stop();
    const auto redisStopped = Clock::now();
    for (int next = 5; next <= 7; ++next) callAndTime(next);
    std::this_thread::sleep_until(redisStopped + std::chrono::seconds(5));
    ASSERT_TRUE(f.redis.start());
    ASSERT_TRUE(viewers.waitUntilEach([&](const Viewers::Viewer& v) { return hasCalls(v, calls); }))
        << f.front->errorLog();

    // The nginx that callora-hall publishes to, stopped and started again, calls made meanwhile.
    f.front->stop();
    for (int next = 8; next <= 10; ++next) callAndTime(next);
    ASSERT_TRUE(f.front->start());
    ASSERT_TRUE(viewers.waitUntilEach([&](const Viewers::Viewer& v) { return hasCalls(v, calls); }))
        << f.front->errorLog();
    for (const Viewers::Viewer& v : viewers.snapshot()) {
        // A state may come twice here (the same state published again after a failure), never an
        // older one after a newer.
        for (std::size_t k = 1; k < v.states.size(); ++k)
            ASSERT_LE(callsOf(v.states[k - 1].data).size(), callsOf(v.states[k].data).size());
    }
    EXPECT_TRUE(f.hall->waitForLog("unreachable"));
    EXPECT_TRUE(f.hall->waitForLog("reached again"));
    // Every key reached the operator's screen as without a publisher.
    for (const double millis : keyMillis) EXPECT_LT(millis, 1000.0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Twenty calls; how long each key took to reach the screen.
std::vector<double> twentyCalls(PtySession& s) {
    std::vector<double> millis;
    for (int k = 0; k < 20; ++k) {
        double m = 0;
        call(s, k + 2, &m);
        millis.push_back(m);
    }
    return millis;
}

TEST(HallFanout, TheGameNeverWaitsOnAPublisherThatTakesTheConnectionAndNeverAnswers) {
    // The kernel completes the connections; nobody ever reads from them.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 64), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // With a password, which the log never shows.
    const std::string url =
        "http://hall:s3cret@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/pub/board";

    Hall alone;
    ASSERT_TRUE(toBoard(alone));
    const std::vector<double> without = twentyCalls(alone.terminal());

    HallOptions options;
    options.args = {"--publish", url};
    Hall hall(options);
    ASSERT_TRUE(toBoard(hall));
    const std::vector<double> with = twentyCalls(hall.terminal());
    const double slowest = *std::max_element(with.begin(), with.end());
    EXPECT_LT(median(with), 2 * median(without) + 20) << "median " << median(without) << " ms without";
    EXPECT_LT(slowest, 1000.0);
    // The local viewers have every call.
    EXPECT_TRUE(hall.waitForState([](const std::string& json) { return callsOf(json).size() == 20; }));
    EXPECT_TRUE(hall.waitForLog("unreachable: Timeout"));
    EXPECT_EQ(hall.log().find("s3cret"), std::string::npos) << hall.log();
    EXPECT_NE(hall.log().find("publisher http://127.0.0.1:"), std::string::npos) << hall.log();

    // The end of the run waits a moment for the publisher, not for its time-out.
    hall.terminal().sendKeys("e");
    ASSERT_TRUE(hall.terminal().waitForText("PLAY ANOTHER GAME"));
    const auto asked = Clock::now();
    hall.terminal().sendKeys("n");
    const auto status = hall.terminal().waitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
    close(silent);
}

#ifdef CALLORA_HALL_SCREENSHOTS
TEST(HallFanout, ThePageThroughTheOtherNginxFollowsTheGameToItsEnd) {
    FanoutHall f;
    ASSERT_TRUE(f.start(0));
    Browser phone(390, 844, true);
    // The page and its state from callora-hall through nginx's cache, its events from Redis.
    ASSERT_TRUE(phone.open("http://127.0.0.1:" + std::to_string(f.second->viewerPort()) + "/"));
    ASSERT_TRUE(phone.waitFor(kBoardOnPage, "||75"));
    PtySession& terminal = f.hall->terminal();
    for (int next = 2; next <= 4; ++next) call(terminal, next);
    ASSERT_TRUE(phone.waitFor(kBoardOnPage, "7,39,42|B 7|75"));
    EXPECT_EQ(phone.evaluate("document.getElementById('status').textContent"), "Live");
    EXPECT_TRUE(phone.screenshot(std::string(CALLORA_HALL_SCREENSHOTS) + "/through-nginx-390x844.png"));
    EXPECT_EQ(axeViolations(phone), "");
    terminal.sendKeys("e");
    ASSERT_TRUE(terminal.waitForText("PLAY ANOTHER GAME"));
    ASSERT_TRUE(phone.waitFor(kNotice, "Game over"));
    // nginx keeps the stream open after the run: the run's last state tells the page.
    terminal.sendKeys("n");
    ASSERT_TRUE(terminal.waitExit(kWait));
    ASSERT_TRUE(phone.waitFor(kNotice, "The caller is not running"));
    EXPECT_EQ(axeViolations(phone), "");
}
#endif

}  // namespace
}  // namespace hall_test
