// The HTTP server alone, its states published straight from the test: what the viewers of the event
// stream get while states change as fast as they can.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HallTesting.h"
#include "Server.h"

namespace hall_test {
namespace {

std::unique_ptr<hall::Server> startServer(const hall::ServerLimits& limits) {
    const auto where = hall::parseListenAddress("127.0.0.1:0");
    std::string error;
    auto server = hall::Server::start(*where, limits, hall::HallState{}, error);
    EXPECT_TRUE(server) << error;
    return server;
}

int portOf(const hall::Server& server) {
    return std::atoi(server.address().c_str() + server.address().rfind(':') + 1);
}

// Whatever state a viewer is sent first, every later one follows it, none left out: the game here
// counts the changes, so a viewer's games run on by one from its first to the last published.
::testing::AssertionResult everyChangeAfterTheFirst(const EventStream& viewer, int last) {
    const std::vector<std::string>& states = viewer.states();
    if (states.empty()) return ::testing::AssertionFailure() << "no state at all";
    for (std::size_t i = 1; i < states.size(); ++i) {
        if (gameIn(states[i]) != gameIn(states[i - 1]) + 1)
            return ::testing::AssertionFailure()
                   << "after " << states[i - 1] << " came " << states[i] << " (event " << i << ")";
    }
    if (gameIn(states.back()) != last)
        return ::testing::AssertionFailure() << "the latest state is " << states.back();
    return ::testing::AssertionSuccess();
}

TEST(HallServer, AViewerConnectingWhileStatesChangeGetsEveryChangeAfterItsFirstState) {
    hall::ServerLimits limits;
    limits.queueBytes = 4UL * 1024 * 1024;  // no viewer is dropped for falling behind here
    const auto server = startServer(limits);
    ASSERT_TRUE(server);
    const int port = portOf(*server);

    // One thread publishes state after state while the viewers connect, until every viewer has had
    // its first state.
    std::atomic<bool> publishing{true};
    std::atomic<int> published{0};
    std::thread publisher([&] {
        hall::HallState state;
        while (publishing.load()) {
            state.game = published.load() + 1;
            server->publish(state);
            published.store(state.game);
            std::this_thread::sleep_for(std::chrono::microseconds(20));  // a pace, not a wait
        }
    });
    constexpr int kViewers = 250;
    std::vector<std::unique_ptr<EventStream>> viewers;
    viewers.reserve(kViewers);
    // At most 16 connections come from one client address.
    for (int i = 0; i < kViewers; ++i)
        viewers.push_back(std::make_unique<EventStream>(port, 0, "127.0.1." + std::to_string(1 + i / 16)));
    bool allStarted = true;
    for (auto& v : viewers)
        allStarted = v->waitForState([](const std::string&) { return true; }) && allStarted;
    publishing.store(false);
    publisher.join();
    ASSERT_TRUE(allStarted);

    hall::HallState last;
    last.game = published.load() + 1;
    server->publish(last);
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        SCOPED_TRACE("viewer " + std::to_string(i));
        EventStream& v = *viewers[i];
        ASSERT_TRUE(v.waitForState([&](const std::string& j) { return gameIn(j) == last.game; }));
        EXPECT_TRUE(everyChangeAfterTheFirst(v, last.game));
    }
}

}  // namespace
}  // namespace hall_test
