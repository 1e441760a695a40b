// The board pushed to a fan-out server: every state, the JSON of /state, POSTed to one URL (an
// nchan publisher location, e.g. http://127.0.0.1:8080/pub/board) by a thread of its own.
//
// `publish` never waits on the network: it puts the state in a short queue and returns. The thread
// sends the queue in order over one kept-alive connection. When the publisher falls behind (the
// queue is full) or cannot be reached, the states not yet sent are replaced by the newest one, which
// is all a viewer needs (every state holds the whole game). A request that takes longer than its
// time-out is given up; an unreachable publisher is tried again after a pause that doubles up to a
// few seconds. One log line tells that a publisher cannot be reached, one that it is back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hall {

struct PublisherLimits {
    std::size_t queued = 32;                         // states waiting; one more collapses them
    std::chrono::milliseconds requestTimeout{5000};  // connecting, sending and the answer
    std::chrono::milliseconds connectTimeout{2000};
    std::chrono::milliseconds firstRetry{200};  // after a failure; doubled after each failure
    std::chrono::milliseconds lastRetry{5000};
};

class Publisher {
   public:
    // An http:// or https:// URL; nullptr with `error` set for anything else.
    static std::unique_ptr<Publisher> start(const std::string& url, const PublisherLimits& limits,
                                            std::string& error);
    // Stops at once (see `stop`).
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // The URL as the log shows it: without a user name or password, if it has them.
    const std::string& url() const { return shown_; }
    // Hands over one state; returns at once.
    void publish(std::string json);
    // Sends what is still queued for at most `grace`, then ends the thread (a request under way
    // is given up).
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

    struct Counts {
        std::uint64_t sent = 0;      // states the publisher accepted
        std::uint64_t replaced = 0;  // states replaced by a newer one before they were sent
        std::uint64_t failures = 0;  // requests that failed
    };
    Counts counts() const;

   private:
    Publisher(std::string url, std::string shown, const PublisherLimits& limits);
    void run();
    bool post(const std::string& json, std::string& failure);
    // Waits until `until`, or until the grace of a stop is over.
    void pause(std::chrono::steady_clock::time_point until);
    bool giveUp() const;  // under mutex_: the thread is to end now

    std::string url_;
    std::string shown_;
    PublisherLimits limits_;
    void* curl_ = nullptr;  // the thread's own

    mutable std::mutex mutex_;  // everything below
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopBy_{};
    Counts counts_;
    std::thread thread_;
};

}  // namespace hall
