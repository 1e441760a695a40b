#include "Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "Page.h"

namespace hall {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kStreamStart = "retry: 3000\n\n";
constexpr std::string_view kKeepAliveLine = ": keep-alive\n\n";
// The event stream hands MHD at most this much at a time.
constexpr std::size_t kStreamBlock = 4096;
constexpr int kStreamSendBuffer = 8192;
// What MHD may use for one connection: the largest request allowed with every header it may hold
// (MHD keeps a record of each header beside its text), and the buffer of an answer.
constexpr std::size_t kConnectionMemory = 64 * 1024UL;
// A refused connection is read from for this long at most after its status has gone out.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kMostLingering = 1024;

// What the server's thread waits on, by the key of its epoll entries.
constexpr std::uint64_t kWakeupKey = 0;
constexpr std::uint64_t kListenerKey = 1;
constexpr std::uint64_t kLingerTag = 2ULL << 56;
constexpr std::uint64_t kStreamTag = 3ULL << 56;
constexpr std::uint64_t kTagMask = 0xFFULL << 56;

// The empty line ends the event, and a line break inside the JSON would end its data field early,
// so `json` has to be a single line.
std::string eventOf(const std::string& json) {
    return "event: state\ndata: " + json + "\n\n";
}

std::string clientOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr && info->client_addr != nullptr ? describeAddress(info->client_addr) : "?";
}

// The address of a client without its port: what the connections of one client share.
std::string hostPart(const std::string& client) {
    const std::size_t colon = client.rfind(':');
    return colon == std::string::npos ? client : client.substr(0, colon);
}

int millisUntil(SteadyClock::time_point when, SteadyClock::time_point now) {
    if (when <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000));
}

// A whole answer written straight to a socket, for a connection MHD never gets.
std::string rawAnswer(std::string_view status, std::string_view text, bool retry) {
    std::string body(text);
    body += '\n';
    std::string answer = "HTTP/1.1 ";
    answer += status;
    answer += "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n";
    if (retry) answer += "Retry-After: 5\r\n";
    answer += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return answer;
}

}  // namespace

// Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:8080" gives the
// host "[::1]" and the port 8080. Without brackets the host must be a numeric IPv4 address, so
// "::1" fails (its host would be ":"), and so do ":8080" and host names. Port 0 is accepted; the
// kernel then picks one when start() binds.
std::optional<ListenAddress> parseListenAddress(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
    const std::string port = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is not a digit, so the end has to be checked
    // too: "80x" parses as 80 but leaves the "x" over.
    if (error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    std::string host = text.substr(0, colon);
    ListenAddress where;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(value));
        if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
        std::memcpy(&where.address, &v6, sizeof v6);
        where.length = sizeof v6;
        return where;
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(value));
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
    std::memcpy(&where.address, &v4, sizeof v4);
    where.length = sizeof v4;
    return where;
}

std::string describeAddress(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        // Copied into a structure of the right type rather than read through a cast pointer, which
        // would break the aliasing rules.
        std::memcpy(&v4, address, sizeof v4);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    return "?";
}

bool hostAccepted(std::string_view host, const std::vector<std::string>& names) {
    std::string name;
    if (!host.empty() && host.front() == '[') {
        // An IPv6 address literal, with or without a port.
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() &&
            (rest.front() != ':' || rest.size() == 1 ||
             !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })))
            return false;
        const std::string literal(host.substr(1, close - 1));
        in6_addr v6{};
        return inet_pton(AF_INET6, literal.c_str(), &v6) == 1;
    }
    const std::size_t colon = host.rfind(':');
    std::string_view bare = host;
    if (colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty() ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        bare = host.substr(0, colon);
    }
    for (const char c : bare) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return false;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return true;
    if (name == "localhost") return true;
    return std::any_of(names.begin(), names.end(), [&](const std::string& allowed) {
        std::string lower;
        for (const char c : allowed) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!lower.empty() && lower.back() == '.') lower.pop_back();
        return lower == name;
    });
}

// One event stream. The gate orders the stream's suspension (in MHD's thread, when its queue is
// empty) before any resumption (from the server's thread): MHD must never be asked to resume a
// stream that is not suspended. A suspended stream is never closed by MHD, so a viewer taken from
// the list as suspended stays valid until it is resumed.
struct Server::Viewer {
    Server* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::uint64_t id = 0;
    int socket = -1;
    std::string client;
    std::string queue;       // bytes not yet handed to MHD
    bool suspended = false;  // under the server's mutex
    bool dropped = false;
    std::mutex gate;
};

// One connection MHD serves, from its start to its close.
struct Server::Connection {
    int fd = -1;
    std::string client;
    std::string host;  // the client's address, without the port
    SteadyClock::time_point started;
    bool requested = false;  // a whole request head has come
    bool timedOut = false;   // closed for a head that did not come whole in time
};

struct Server::Callbacks {
    // What the handler keeps between the calls MHD makes for one request.
    struct Request {
        std::size_t body = 0;
    };

    static MHD_Result refuse(MHD_Connection* connection, unsigned status, std::string_view text,
                             const std::string& why) {
        log::line(std::to_string(status) + " for " + clientOf(connection) + ": " + why);
        std::string body(text);
        body += '\n';
        MHD_Response* response =
            MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
            MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        if (status == MHD_HTTP_SERVICE_UNAVAILABLE)
            MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "5");
        if (status == MHD_HTTP_CONTENT_TOO_LARGE || status == MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE ||
            status == MHD_HTTP_MISDIRECTED_REQUEST)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        MHD_destroy_response(response);
        return queued;
    }

    static MHD_Result answer(MHD_Connection* connection, std::string body, const char* type, bool page,
                             unsigned status = MHD_HTTP_OK, const std::string& location = "") {
        MHD_Response* response =
            MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        if (page)
            MHD_add_response_header(
                response, "Content-Security-Policy",
                "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                "connect-src 'self'; base-uri 'none'; form-action 'self'; "
                "frame-ancestors 'none'");
        if (!location.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, location.c_str());
        if (status == MHD_HTTP_SERVICE_UNAVAILABLE)
            MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "5");
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        MHD_destroy_response(response);
        return queued;
    }

    // Adds one header to the running total. The 4 stands for the colon, the space and the line
    // end: "Host: a" counts 4 + 1 + 4 = 9 bytes.
    static MHD_Result countHeader(void* total, MHD_ValueKind /*kind*/, const char* key, const char* value) {
        *static_cast<std::size_t*>(total) +=
            std::strlen(key) + (value != nullptr ? std::strlen(value) : 0) + 4;
        return MHD_YES;
    }

    // MHD calls this when it can send more of a stream. The gate is held throughout, so a thread
    // that sees `suspended` set and wants to resume waits in wake() until the suspension has
    // really been made.
    static ssize_t readStream(void* cls, std::uint64_t /*position*/, char* buffer, std::size_t max) {
        auto* viewer = static_cast<Viewer*>(cls);
        Server& server = *viewer->server;
        const std::lock_guard gate(viewer->gate);
        std::unique_lock lock(server.mutex_);
        // Comes before the test for an empty queue: a dropped viewer's queue was cleared, and it
        // would otherwise be suspended again instead of being closed.
        if (viewer->dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
        if (viewer->queue.empty()) {
            // Tested with the queue already empty, so what was queued before stop() still goes
            // out.
            if (server.stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
            // Set before the mutex is released: a publisher that queues text right after the
            // unlock finds the flag and knows it has to resume this stream.
            viewer->suspended = true;
            lock.unlock();
            MHD_suspend_connection(viewer->connection);
            return 0;
        }
        // With room for it, a queue of 10000 bytes goes out as 4096, 4096 and 1808 over three
        // calls.
        const std::size_t n = std::min({max, viewer->queue.size(), kStreamBlock});
        viewer->queue.copy(buffer, n);
        viewer->queue.erase(0, n);
        return static_cast<ssize_t>(n);
    }

    static void endStream(void* cls) {
        auto* viewer = static_cast<Viewer*>(cls);
        Server& server = *viewer->server;
        std::size_t left = 0;
        {
            const std::lock_guard lock(server.mutex_);
            std::erase(server.viewers_, viewer);
            server.viewerIds_.erase(viewer->id);
            if (viewer->socket >= 0) server.unwatch(viewer->socket);
            left = server.viewers_.size();
        }
        server.viewersChanged_.notify_all();
        if (server.limits_.verbose)
            log::line("viewer " + viewer->client + " left (" + std::to_string(left) + " watching)");
        delete viewer;
    }

    static MHD_Result openStream(Server& server, MHD_Connection* connection) {
        auto viewer = std::make_unique<Viewer>();
        viewer->server = &server;
        viewer->connection = connection;
        viewer->client = clientOf(connection);
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        viewer->socket = info != nullptr ? info->connect_fd : -1;
        // A small, fixed send buffer: a viewer that stops reading shows in its queue soon, and the
        // kernel keeps little for it.
        const int sendBuffer = kStreamSendBuffer;
        if (viewer->socket >= 0)
            setsockopt(viewer->socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        // The state it is sent first and its place among the viewers under one lock: a change
        // published after that state finds it in the list.
        Viewer* registered = nullptr;
        std::size_t watching = 0;
        bool first = false;
        {
            const std::lock_guard lock(server.mutex_);
            if (server.viewers_.size() >= server.limits_.viewers || server.stopping_) {
                return refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many viewers; try again later",
                              "too many viewers (" + std::to_string(server.viewers_.size()) + ")");
            }
            viewer->queue = std::string(kStreamStart) + eventOf(server.stateJson_);
            viewer->id = server.nextViewerId_++;
            registered = viewer.release();
            first = server.viewers_.empty();
            server.viewers_.push_back(registered);
            server.viewerIds_[registered->id] = registered;
            // The viewer's close is seen even while its stream waits for the next state.
            if (registered->socket >= 0)
                server.watch(registered->socket, kStreamTag | registered->id, EPOLLRDHUP);
            watching = server.viewers_.size();
        }
        // The keep-alives start with the first viewer.
        if (first) server.wakeServer();
        MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock,
                                                                   &readStream, registered, &endStream);
        if (response == nullptr) {
            endStream(registered);
            return MHD_NO;
        }
        // endStream takes it out of the list and deletes it from now on.
        if (server.limits_.verbose)
            log::line("viewer " + registered->client + " connected (" + std::to_string(watching) +
                      " watching)");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return queued;
    }

    static MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* /*uploadData*/, std::size_t* uploadSize,
                             void** context) {
        Server& server = *static_cast<Server*>(cls);
        auto* request = static_cast<Request*>(*context);
        const std::string where = log::printable(method) + " " + log::printable(url);
        if (request == nullptr) {
            const MHD_ConnectionInfo* socket =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
            if (socket != nullptr && socket->socket_context != nullptr) {
                const std::lock_guard lock(server.mutex_);
                static_cast<Connection*>(socket->socket_context)->requested = true;
            }
            request = new Request;
            *context = request;
            std::size_t head = std::strlen(method) + std::strlen(url) + std::strlen(version) + 4;
            MHD_get_connection_values(connection, MHD_HEADER_KIND, &countHeader, &head);
            if (head > server.limits_.requestBytes)
                return refuse(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "Request too large",
                              where + ": a head of " + std::to_string(head) + " bytes");
            const char* length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length != nullptr) {
                std::size_t declared = 0;
                const std::string_view text(length);
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), declared);
                if (error != std::errc() || end != text.data() + text.size() ||
                    head + declared > server.limits_.requestBytes)
                    return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Request too large",
                                  where + ": a body of " + log::printable(length) + " bytes");
            }
            const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
            if (std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 && host == nullptr)
                return refuse(connection, MHD_HTTP_BAD_REQUEST, "Bad request: no Host header",
                              where + ": an HTTP/1.1 request without Host");
            // A page of another site that a browser reaches under a name of its own (DNS
            // rebinding) must not read the board.
            if (host != nullptr && !hostAccepted(host, server.limits_.hostNames))
                return refuse(connection, MHD_HTTP_MISDIRECTED_REQUEST,
                              "Misdirected request: this server does not answer to that host name",
                              where + ": the Host " + log::printable(host) + " is not this server's");
            if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
                std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
                return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD",
                              where + ": method not allowed");
            return MHD_YES;  // the body, if any, comes next
        }
        if (*uploadSize > 0) {
            request->body += *uploadSize;
            *uploadSize = 0;
            if (request->body > server.limits_.requestBytes) {
                log::line("closed " + clientOf(connection) + ": " + where + " sends a body of more than " +
                          std::to_string(server.limits_.requestBytes) + " bytes");
                return MHD_NO;
            }
            return MHD_YES;
        }

        const std::string_view path(url);
        const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (path == "/") {
            HallState state;
            {
                const std::lock_guard lock(server.mutex_);
                state = server.state_;
            }
            return answer(connection, renderPage(state, server.cards_ ? cardCheckSection() : ""),
                          "text/html; charset=utf-8", true);
        }
        if (path == "/state") {
            std::string json;
            {
                const std::lock_guard lock(server.mutex_);
                json = server.stateJson_;
            }
            return answer(connection, json + "\n", "application/json", false);
        }
        if (path == "/events") {
            if (head) return answer(connection, "", "text/event-stream", false);
            return openStream(server, connection);
        }
        if (server.cards_) {
            HallState state;
            {
                const std::lock_guard lock(server.mutex_);
                state = server.state_;
            }
            const char* n = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "n");
            const CardGame game{state.game, state.calls, phaseNotice(state)};
            if (std::optional<CardReply> reply = server.cards_->answer(path, n, game)) {
                if (!reply->log.empty())
                    log::line(std::to_string(reply->status) + " for " + clientOf(connection) + ": " +
                              reply->log);
                return answer(connection, std::move(reply->body), reply->type.c_str(),
                              reply->type.starts_with("text/html"), reply->status, reply->location);
            }
        }
        return refuse(connection, MHD_HTTP_NOT_FOUND, "Not found", where + ": not found");
    }

    static void completed(void* /*cls*/, MHD_Connection* /*connection*/, void** context,
                          MHD_RequestTerminationCode /*code*/) {
        // Runs when a request ends, whether answered or broken off, and so frees what the first
        // call of handle allocated.
        delete static_cast<Request*>(*context);
        *context = nullptr;
    }

    // Every connection, from its start to its close: the kernel gives up on a peer that stops
    // acknowledging what is sent to it (a viewer whose machine went away), and probes a connection
    // that stays silent; the server's thread holds the connection to the time its head must come in.
    static void connectionNotify(void* cls, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code) {
        Server& server = *static_cast<Server*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto* mark = static_cast<Connection*>(*socketContext);
            *socketContext = nullptr;
            if (mark == nullptr) return;
            {
                const std::lock_guard lock(server.mutex_);
                server.connections_.erase(mark);
                server.forget(mark->host);
            }
            // A connection that had no request sent bytes that are not HTTP, or nothing (a browser
            // opens spare connections): no fault of the server's, and not worth a line by default.
            if (!mark->requested && !mark->timedOut && server.limits_.verbose)
                log::line("closed " + mark->client + ": no HTTP request came on it");
            delete mark;
            return;
        }
        if (code != MHD_CONNECTION_NOTIFY_STARTED) return;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto* mark = new Connection;
        mark->fd = info != nullptr ? info->connect_fd : -1;
        mark->client = clientOf(connection);
        mark->host = hostPart(mark->client);
        mark->started = SteadyClock::now();
        *socketContext = mark;
        {
            const std::lock_guard lock(server.mutex_);
            server.connections_.insert(mark);
        }
        if (mark->fd < 0) return;
        const int fd = mark->fd;
        const int idle = static_cast<int>(server.limits_.idleTimeout.count());
        const auto userTimeout =
            static_cast<unsigned>(std::chrono::milliseconds(server.limits_.unacknowledged).count());
        const int on = 1;
        const int interval = std::max(1, idle / 3);
        const int probes = 3;
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }

    // MHD's own lines: a peer that leaves mid-answer, a connection reset. Nothing an operator acts
    // on, so they are logged only when asked for.
    static void logger(void* cls, const char* format, va_list arguments) {
        const Server& server = *static_cast<Server*>(cls);
        if (!server.limits_.verbose) return;
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string_view line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        log::line(log::printable(line, 400));
    }
};

Server::Server(const ServerLimits& limits, const HallState& initial)
    : limits_(limits),
      state_(initial),
      stateJson_(stateJson(initial)),
      cards_(limits.cards.empty() ? nullptr : std::make_unique<CardPages>(limits.cards)) {}

std::unique_ptr<Server> Server::start(const ListenAddress& where, const ServerLimits& limits,
                                      const HallState& initial, std::string& error) {
    const auto* address = reinterpret_cast<const sockaddr*>(&where.address);
    const int listener = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address->sa_family == AF_INET6) setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    // A long backlog: a burst of connections waits for the server's thread to take and answer each,
    // rather than being dropped by the kernel unanswered.
    if (bind(listener, address, where.length) != 0 || listen(listener, SOMAXCONN) != 0) {
        error = std::strerror(errno);
        close(listener);
        return nullptr;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);

    std::unique_ptr<Server> server(new Server(limits, initial));
    server->listener_ = listener;
    server->address_ = describeAddress(reinterpret_cast<const sockaddr*>(&bound));
    server->epoll_ = epoll_create1(EPOLL_CLOEXEC);
    server->wakeup_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->epoll_ < 0 || server->wakeup_ < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    server->watch(server->wakeup_, kWakeupKey, EPOLLIN);
    server->watch(listener, kListenerKey, EPOLLIN);
    // The server's thread takes the connections and hands them to MHD, which then serves them on
    // its own thread. MHD's own limit stands above the server's, so that it never closes a
    // connection unanswered.
    const auto most = static_cast<unsigned>(limits.viewers + limits.otherConnections + 16);
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                           MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ERROR_LOG |
                           (address->sa_family == AF_INET6 ? MHD_USE_IPv6 : 0);
    server->daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Callbacks::handle, server.get(), MHD_OPTION_EXTERNAL_LOGGER,
        &Callbacks::logger, server.get(), MHD_OPTION_CONNECTION_LIMIT, most, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits.idleTimeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, server.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connectionNotify, server.get(), MHD_OPTION_END);
    if (server->daemon_ == nullptr) {
        error = "the HTTP server did not start";
        return nullptr;
    }
    server->thread_ = std::thread([s = server.get()] { s->serve(); });
    return server;
}

Server::~Server() {
    stop();
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
    for (const auto& [fd, until] : lingering_) close(fd);
    if (listener_ >= 0) close(listener_);
    if (wakeup_ >= 0) close(wakeup_);
    if (epoll_ >= 0) close(epoll_);
}

void Server::watch(int fd, std::uint64_t key, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
}

void Server::unwatch(int fd) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void Server::wakeServer() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeup_, &one, sizeof one);
}

void Server::forget(const std::string& host) {
    auto at = perClient_.find(host);
    if (at != perClient_.end() && --at->second == 0) perClient_.erase(at);
    if (connectionCount_ > 0) --connectionCount_;
}

void Server::subscribe(Subscriber subscriber) {
    const std::lock_guard lock(mutex_);
    subscribers_.push_back(std::move(subscriber));
}

void Server::publish(const HallState& state) {
    {
        const std::lock_guard lock(queueMutex_);
        if (stopRequested_) return;
        published_.push_back(state);
    }
    wakeServer();
}

void Server::refuseRaw(int fd, std::string_view status, std::string_view why, const std::string& client) {
    log::line(std::string(status.substr(0, 3)) + " for " + client + ": " + std::string(why));
    const std::string answer =
        rawAnswer(status, status.starts_with("503") ? "Too many connections; try again later" : why,
                  status.starts_with("503"));
    [[maybe_unused]] const ssize_t sent = send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    if (lingering_.size() >= kMostLingering) {
        close(fd);
        return;
    }
    lingering_[fd] = SteadyClock::now() + kLinger;
    watch(fd, kLingerTag | static_cast<std::uint64_t>(fd), EPOLLIN | EPOLLRDHUP);
}

void Server::lingerEvents(int fd, std::uint32_t events) {
    char discard[4096];
    ssize_t n = 0;
    while ((n = recv(fd, discard, sizeof discard, MSG_DONTWAIT)) > 0) {
    }
    const bool closed =
        n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || (events & (EPOLLHUP | EPOLLERR)) != 0;
    if (!closed) return;
    unwatch(fd);
    close(fd);
    lingering_.erase(fd);
}

bool Server::acceptAll() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // EAGAIN: all taken. Out of descriptors (EMFILE and the like): the connection stays in
            // the backlog, and the listener, still readable, is left alone for a moment.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        const std::string client = describeAddress(reinterpret_cast<const sockaddr*>(&peer));
        const std::string host = hostPart(client);
        std::string refusal;
        {
            const std::lock_guard lock(mutex_);
            std::size_t& fromHost = perClient_[host];
            if (stopping_)
                refusal = "the server is stopping";
            else if (fromHost >= limits_.perClient)
                refusal = "too many connections from it (" + std::to_string(fromHost) + ")";
            else if (connectionCount_ >= limits_.viewers + limits_.otherConnections)
                refusal = "too many connections (" + std::to_string(connectionCount_) + ")";
            if (refusal.empty()) {
                ++fromHost;
                ++connectionCount_;
            } else if (fromHost == 0) {
                perClient_.erase(host);
            }
        }
        if (!refusal.empty()) {
            refuseRaw(fd, "503 Service Unavailable", refusal, client);
            continue;
        }
        if (MHD_add_connection(daemon_, fd, reinterpret_cast<const sockaddr*>(&peer), length) != MHD_YES) {
            // MHD has closed it.
            const std::lock_guard lock(mutex_);
            forget(host);
        }
    }
}

// The caller holds the mutex, and passes `toWake` to wake() after releasing it. Clearing
// `suspended` here gives each suspension exactly one resumption, even if another thread queues
// text before the first has woken the stream.
void Server::queueForAll(const std::string& text, std::vector<Viewer*>& toWake) {
    for (Viewer* viewer : viewers_) {
        if (viewer->dropped) continue;
        // A queue may reach the limit exactly: with a limit of 1000, 900 bytes waiting and 100 new
        // ones fit, while 101 drop the viewer.
        if (viewer->queue.size() + text.size() > limits_.queueBytes) {
            // It has not taken what it was given: let it go rather than keep more for it.
            viewer->dropped = true;
            viewer->queue.clear();
            viewer->queue.shrink_to_fit();
            // Makes a pending send fail, so MHD notices and ends the connection. The descriptor
            // itself stays open, as it is MHD's to close.
            if (viewer->socket >= 0) shutdown(viewer->socket, SHUT_RDWR);
            log::line("dropped the viewer " + viewer->client + ": it does not read its event stream");
        } else {
            viewer->queue += text;
        }
        // Applies to a viewer just dropped too: it must be resumed before MHD can close it.
        if (viewer->suspended) {
            viewer->suspended = false;
            toWake.push_back(viewer);
        }
    }
}

// Call it without the server's mutex: readStream holds the gate while it waits for that mutex.
void Server::wake(const std::vector<Viewer*>& viewers) {
    for (Viewer* viewer : viewers) {
        const std::lock_guard gate(viewer->gate);
        MHD_resume_connection(viewer->connection);
    }
}

void Server::fanOut() {
    std::vector<HallState> states;
    {
        const std::lock_guard lock(queueMutex_);
        states.swap(published_);
    }
    for (const HallState& state : states) {
        const std::string json = stateJson(state);
        const std::string event = eventOf(json);
        std::vector<Viewer*> toWake;
        std::vector<Subscriber> subscribers;
        {
            const std::lock_guard lock(mutex_);
            state_ = state;
            stateJson_ = json;
            queueForAll(event, toWake);
            subscribers = subscribers_;
        }
        wake(toWake);
        for (const Subscriber& subscriber : subscribers) subscriber(state, json);
    }
}

void Server::streamEvents(std::uint64_t id, std::uint32_t /*events*/) {
    std::vector<Viewer*> toWake;
    {
        const std::lock_guard lock(mutex_);
        const auto at = viewerIds_.find(id);
        if (at == viewerIds_.end()) return;
        Viewer* viewer = at->second;
        // Seen once: MHD ends the stream when it next looks at it, which the resumption makes now.
        unwatch(viewer->socket);
        if (viewer->dropped) return;
        viewer->dropped = true;
        if (viewer->suspended) {
            viewer->suspended = false;
            toWake.push_back(viewer);
        }
    }
    wake(toWake);
}

int Server::checkHeads() {
    const auto now = SteadyClock::now();
    auto next = SteadyClock::time_point::max();
    std::vector<std::string> closed;
    {
        const std::lock_guard lock(mutex_);
        for (Connection* connection : connections_) {
            if (connection->requested || connection->timedOut || connection->fd < 0) continue;
            const auto due = connection->started + limits_.headTimeout;
            if (due > now) {
                next = std::min(next, due);
                continue;
            }
            // MHD has written nothing on it yet: the status goes out ahead of the close.
            connection->timedOut = true;
            const std::string answer = rawAnswer("408 Request Timeout", "Request timeout", false);
            [[maybe_unused]] const ssize_t sent =
                send(connection->fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            shutdown(connection->fd, SHUT_RDWR);
            closed.push_back(connection->client);
        }
    }
    for (const std::string& client : closed)
        log::line("408 for " + client + ": no whole request head within " +
                  std::to_string(limits_.headTimeout.count()) + " s");
    return next == SteadyClock::time_point::max() ? -1 : millisUntil(next, now);
}

void Server::serve() {
    auto nextKeepAlive = SteadyClock::now() + limits_.keepAlive;
    // The time a connection accepted last must have its head by: MHD registers the connection on
    // its own thread, so it may not be among the connections yet when the next wait begins.
    auto headDue = SteadyClock::time_point::min();
    // While no descriptor is left for a new connection, the listener is not waited on until then.
    auto listenAgain = SteadyClock::time_point::min();
    epoll_event events[64];
    for (;;) {
        const auto now = SteadyClock::now();
        int timeout = checkHeads();
        if (listenAgain != SteadyClock::time_point::min()) {
            if (listenAgain <= now) {
                watch(listener_, kListenerKey, EPOLLIN);
                listenAgain = SteadyClock::time_point::min();
            } else {
                const int left = millisUntil(listenAgain, now);
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
        }
        if (headDue > now) {
            const int left = millisUntil(headDue, now);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        bool anyViewer = false;
        {
            const std::lock_guard lock(mutex_);
            anyViewer = !viewers_.empty();
        }
        if (anyViewer) {
            if (nextKeepAlive <= now) {
                std::vector<Viewer*> toWake;
                {
                    const std::lock_guard lock(mutex_);
                    queueForAll(std::string(kKeepAliveLine), toWake);
                }
                wake(toWake);
                nextKeepAlive = now + limits_.keepAlive;
            }
            const int untilKeepAlive = millisUntil(nextKeepAlive, now);
            timeout = timeout < 0 ? untilKeepAlive : std::min(timeout, untilKeepAlive);
        } else {
            // Idle: the keep-alives count from the next viewer on.
            nextKeepAlive = now + limits_.keepAlive;
        }
        for (auto at = lingering_.begin(); at != lingering_.end();) {
            if (at->second <= now) {
                unwatch(at->first);
                close(at->first);
                at = lingering_.erase(at);
            } else {
                const int left = millisUntil(at->second, now);
                timeout = timeout < 0 ? left : std::min(timeout, left);
                ++at;
            }
        }
        const int n = epoll_wait(epoll_, events, 64, timeout);
        bool stopNow = false;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == kWakeupKey) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = read(wakeup_, &count, sizeof count);
                fanOut();
                const std::lock_guard lock(queueMutex_);
                stopNow = stopRequested_;
            } else if (key == kListenerKey) {
                if (!acceptAll()) {
                    unwatch(listener_);
                    listenAgain = SteadyClock::now() + std::chrono::milliseconds(100);
                }
                headDue = SteadyClock::now() + limits_.headTimeout + std::chrono::milliseconds(10);
            } else if ((key & kTagMask) == kLingerTag) {
                lingerEvents(static_cast<int>(key & ~kTagMask), events[i].events);
            } else if ((key & kTagMask) == kStreamTag) {
                streamEvents(key & ~kTagMask, events[i].events);
            }
        }
        if (stopNow) {
            fanOut();
            return;
        }
    }
}

void Server::stop() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(queueMutex_);
        stopRequested_ = true;
    }
    wakeServer();
    thread_.join();
    std::vector<Viewer*> toWake;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (Viewer* viewer : viewers_) {
            if (viewer->suspended) {
                viewer->suspended = false;
                toWake.push_back(viewer);
            }
        }
    }
    wake(toWake);
    {
        // The streams end once what they were given has gone out; a viewer that does not read is
        // not waited for long.
        std::unique_lock lock(mutex_);
        viewersChanged_.wait_for(lock, std::chrono::milliseconds(500), [&] { return viewers_.empty(); });
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace hall
