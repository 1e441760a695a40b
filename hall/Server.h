// The board over HTTP: the page, the state as JSON and the event stream, served by libmicrohttpd's
// own thread (epoll), with a thread of the server's own beside it that accepts the connections,
// fans every state out to the viewers and keeps the streams alive.
//
// `publish` is made for the game's thread: it puts the state in a queue and wakes the server's
// thread once, whatever the number of viewers; it takes one short lock that nothing holds while it
// waits, and it makes no network call and no log write. The server's thread then adds the state to
// every viewer's queue, in the order published, and hands it to every subscriber. A viewer whose
// queue grows past a bound (it does not read) is dropped. Nothing that comes from the network
// reaches the game.
//
// What a connection may take: at most 16 connections from one client address; a request's head
// within 5 s; a request of at most 8 KiB, always answered; a Host that names this server; event
// streams up to a limit. Every connection over a limit gets a status (503 with Retry-After when it
// may try again). A stream whose viewer has closed it, or whose machine no longer acknowledges what
// it is sent, is closed even while it waits for the next state.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CardPages.h"
#include "State.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace hall {

struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// "ADDRESS:PORT": an IPv4 address or an IPv6 address in brackets ("[::1]:8075"), port 0 to 65535
// (0: any free port). nullopt for anything else.
std::optional<ListenAddress> parseListenAddress(const std::string& text);
std::string describeAddress(const sockaddr* address);

// Whether a request's Host header names this server: an IP address literal (IPv6 in brackets), with
// or without a port, "localhost", or one of `names` (compared without regard to case).
bool hostAccepted(std::string_view host, const std::vector<std::string>& names);

struct ServerLimits {
    std::size_t viewers = 256;                // event streams at once; the next one gets 503
    std::size_t otherConnections = 64;        // connections beside the streams
    std::size_t perClient = 16;               // connections from one client address
    std::size_t queueBytes = 16 * 1024UL;     // what a viewer may have waiting before it is dropped
    std::size_t requestBytes = 8 * 1024UL;    // request line, headers and body together
    std::chrono::seconds headTimeout{5};      // a request's head must be complete this soon
    std::chrono::seconds idleTimeout{30};     // a connection with no traffic for this long is closed
    std::chrono::seconds keepAlive{15};       // a comment line on every event stream this often
    std::chrono::seconds unacknowledged{30};  // a stream whose bytes are not acknowledged this long
    std::vector<std::string> hostNames;       // names the Host header may give besides addresses
    bool verbose = false;                     // log the viewers that leave and empty connections
    std::string cards;                        // the card store that /card/N shows; "" for none
};

class Server {
   public:
    // Called on the server's thread for every state, in the order published, with its JSON.
    using Subscriber = std::function<void(const HallState& state, const std::string& json)>;

    // Listens and starts serving; nullptr, with `error` set, when it cannot.
    static std::unique_ptr<Server> start(const ListenAddress& where, const ServerLimits& limits,
                                         const HallState& initial, std::string& error);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The address and port it listens on, e.g. "127.0.0.1:8075".
    const std::string& address() const { return address_; }
    // Adds a subscriber; it gets every state published from now on.
    void subscribe(Subscriber subscriber);
    // Queues the state for the server's thread; never waits on a viewer, the network or the log.
    void publish(const HallState& state);
    // Sends what is queued, ends every event stream, lets them go for a moment, and stops serving.
    void stop();

    struct Viewer;
    struct Connection;
    struct Callbacks;

   private:
    Server(const ServerLimits& limits, const HallState& initial);
    void serve();
    // Takes every connection waiting; false when it ran out of descriptors.
    bool acceptAll();
    void refuseRaw(int fd, std::string_view status, std::string_view why, const std::string& client);
    void lingerEvents(int fd, std::uint32_t events);
    void fanOut();
    void queueForAll(const std::string& text, std::vector<Viewer*>& toWake);
    static void wake(const std::vector<Viewer*>& viewers);
    void streamEvents(std::uint64_t id, std::uint32_t events);
    int checkHeads();
    void watch(int fd, std::uint64_t key, std::uint32_t events);
    void unwatch(int fd);
    void wakeServer() const;
    // A connection from `host` has closed (under the mutex).
    void forget(const std::string& host);

    ServerLimits limits_;
    MHD_Daemon* daemon_ = nullptr;
    std::string address_;
    int listener_ = -1;
    int epoll_ = -1;
    int wakeup_ = -1;  // an eventfd: a state is queued, or the server stops
    std::thread thread_;

    std::mutex queueMutex_;  // the queue of published states, and nothing else
    std::vector<HallState> published_;
    bool stopRequested_ = false;

    std::mutex mutex_;  // everything below
    std::condition_variable viewersChanged_;
    HallState state_;
    std::string stateJson_;
    std::vector<Viewer*> viewers_;
    std::map<std::uint64_t, Viewer*> viewerIds_;
    std::uint64_t nextViewerId_ = 1;
    std::set<Connection*> connections_;
    std::map<std::string, std::size_t> perClient_;
    std::size_t connectionCount_ = 0;
    std::vector<Subscriber> subscribers_;
    std::unique_ptr<CardPages> cards_;  // with a card store; it locks for itself
    bool stopping_ = false;

    // Refused connections whose status has been sent: read until the client closes (briefly), so
    // that its request bytes do not turn the close into a reset that loses the status.
    std::map<int, std::chrono::steady_clock::time_point> lingering_;
};

}  // namespace hall
