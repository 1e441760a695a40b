// The board over HTTP: the page, the state as JSON and the event stream, served by libmicrohttpd's
// own thread (epoll) on one listening address.
//
// Every event stream is a viewer with a queue of its own. `publish` adds the new state to every
// queue and wakes the streams that wait; it takes one short lock and makes no network call, so the
// terminal relay that calls it is never held up by a viewer. A viewer whose queue grows past a bound
// (it does not read) is dropped. Nothing that comes from the network reaches the caller.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Board.h"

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

struct ServerLimits {
    std::size_t viewers = 256;              // event streams at once; the next one gets 503
    std::size_t queueBytes = 16 * 1024UL;   // what a viewer may have waiting before it is dropped
    std::size_t requestBytes = 8 * 1024UL;  // request line, headers and body together
    std::chrono::seconds idleTimeout{30};   // a connection with no traffic for this long is closed
    std::chrono::seconds keepAlive{15};     // a comment line on every event stream this often
};

class Server {
   public:
    // Listens and starts serving; nullptr, with `error` set, when it cannot.
    static std::unique_ptr<Server> start(const ListenAddress& where, const ServerLimits& limits,
                                         const HallState& initial, std::string& error);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The address and port it listens on, e.g. "127.0.0.1:8075".
    const std::string& address() const { return address_; }
    void publish(const HallState& state);
    // Ends every event stream, lets them go for a moment, and stops serving.
    void stop();

    struct Viewer;
    struct Request;
    struct Callbacks;

   private:
    Server(const ServerLimits& limits, const HallState& initial);
    void queueForAll(const std::string& text, std::vector<Viewer*>& toWake);
    static void wake(const std::vector<Viewer*>& viewers);
    void keepAliveLoop();

    ServerLimits limits_;
    MHD_Daemon* daemon_ = nullptr;
    std::string address_;

    std::mutex mutex_;  // everything below
    std::condition_variable changed_;
    HallState state_;
    std::string stateJson_;
    std::vector<Viewer*> viewers_;
    bool stopping_ = false;
    std::thread keepAlive_;
};

}  // namespace hall
