// The fan-out side of callora-hall, for real: redis-server and nginx with nchan started by the test
// on loopback ports of their own, in the test's own directory (no system service), nginx running the
// site of doc/nginx/callora-hall.conf itself; and thousands of event-stream viewers in one epoll
// loop.
//
//   ScratchDir dir;
//   Redis redis(dir.path() + "/redis");
//   Nginx front(dir.path() + "/a", hallPort, redis.port());
//   ASSERT_TRUE(redis.start()); ASSERT_TRUE(front.start());
//   Viewers viewers({front.viewerPort()}, 1000);
//   ASSERT_TRUE(viewers.waitUntilConnected());
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hall_test {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int freePort();

// A program of the test's, its output in a file; killed when the object goes.
class Child {
   public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool start(const std::vector<std::string>& argv, const std::string& output);
    bool running();
    // Sends `signal` and waits for the end (at most 20 s, then SIGKILL).
    void stop(int signal = SIGTERM);
    pid_t pid() const { return pid_; }

   private:
    pid_t pid_ = -1;
};

class Redis {
   public:
    explicit Redis(std::string dir);
    int port() const { return port_; }
    // Starts it (again) on its port and waits until it answers PING.
    ::testing::AssertionResult start();
    void stop();

   private:
    std::string dir_;
    int port_ = 0;
    Child child_;
};

class Nginx {
   public:
    // Everything in `dir`; callora-hall expected at 127.0.0.1:hallPort, Redis at redisPort.
    Nginx(std::string dir, int hallPort, int redisPort);
    ~Nginx();
    int viewerPort() const { return viewerPort_; }
    int publisherPort() const { return publisherPort_; }
    std::string publishUrl() const;
    // Starts it (again) and waits until both its ports take connections.
    ::testing::AssertionResult start();
    void stop();
    std::string errorLog() const;

   private:
    ::testing::AssertionResult render() const;
    std::string dir_;
    int hallPort_;
    int redisPort_;
    int viewerPort_ = 0;
    int publisherPort_ = 0;
    Child child_;
};

// The example site with the test's own addresses in place of the example's ones, as its opening
// comment allows; an empty text, with `error` set, when one of those is missing from it.
std::string siteForTest(const std::string& site, int hallPort, int publisherPort, int viewerPort,
                        int redisPort, const std::string& cacheDir, std::string& error);

// Viewers of /events on 127.0.0.1, as a browser's EventSource is one: a stream that ends is opened
// again a moment later with the Last-Event-ID of the last event received (at most 100 times each).
class Viewers {
   public:
    struct Received {
        std::string data;
        std::string id;
        std::chrono::steady_clock::time_point at;
    };
    struct Viewer {
        int port = 0;
        std::vector<Received> states;  // the data of every "state" event, in order
        int opened = 0;                // streams opened (200 answers)
        bool open = false;
        bool held = false;  // not to open again until let go
    };

    // `perPort` viewers on each port of `ports`.
    Viewers(const std::vector<int>& ports, int perPort);
    ~Viewers();
    Viewers(const Viewers&) = delete;
    Viewers& operator=(const Viewers&) = delete;

    std::size_t size() const { return count_; }
    ::testing::AssertionResult waitUntilConnected(
        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until `holds` is true of every viewer.
    ::testing::AssertionResult waitUntilEach(const std::function<bool(const Viewer&)>& holds,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Closes the streams of viewers [first, last) and keeps them closed until `letGo`.
    void hold(std::size_t first, std::size_t last);
    void letGo(std::size_t first, std::size_t last);
    std::vector<Viewer> snapshot() const;

    struct Connection;

   private:
    void loop();
    void setHeld(std::size_t first, std::size_t last, bool held);
    void open(std::size_t i);
    void closeStream(std::size_t i, bool again);
    void readFrom(std::size_t i);

    std::size_t count_ = 0;
    int epoll_ = -1;
    int wake_ = -1;  // an eventfd: a request from the test's thread
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;  // everything below, while the loop works on it
    std::vector<Viewer> viewers_;
    std::vector<Connection*> connections_;
    std::vector<std::size_t> toClose_, toOpen_;
    std::thread thread_;
};

// The calls of a state's JSON ({"calls":[...]}); empty when it has none.
std::vector<int> callsOf(const std::string& json);

}  // namespace hall_test
