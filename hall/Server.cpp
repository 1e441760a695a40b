/*
 * Serves the board's state over HTTP as a page, as JSON and as a live event stream, using
 * libmicrohttpd (MHD) with its own polling thread. That thread runs the callbacks, while publish
 * and the keep-alive thread append text to the queues of the viewers. A stream with an empty queue
 * is suspended, and whoever queues something next resumes it. One mutex guards the state, the
 * viewer list and the queues; each viewer's gate puts its suspension before its resumption. stop()
 * ends the streams first, then the keep-alive thread, and the daemon last.
 */
#include "Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "Page.h"

namespace hall {

namespace {

// In an event stream "retry" is the browser's delay before it reconnects, in milliseconds: 3000 is
// 3 seconds. The empty line closes the block.
constexpr std::string_view kStreamStart = "retry: 3000\n\n";
// A line that begins with a colon is a comment in the event stream format: it puts traffic on the
// connection without raising an event in the browser.
constexpr std::string_view kKeepAliveLine = ": keep-alive\n\n";
// The event stream hands MHD at most this much at a time.
constexpr std::size_t kStreamBlock = 4096;
// Linux doubles the size it is given for its own bookkeeping, so 8192 comes to 16384 in the
// kernel.
constexpr int kStreamSendBuffer = 8192;
// What MHD may use for one connection: a request of the largest size allowed, and the buffer of an
// answer. A request that does not fit is refused by MHD itself.
constexpr std::size_t kConnectionMemory = 16 * 1024UL;
// Room for the pages, the state and the refusals beside the event streams.
constexpr unsigned kOtherConnections = 64;

// The empty line ends the event, and a line break inside the JSON would end its data field early,
// so `json` has to be a single line.
std::string eventOf(const std::string& json) {
    return "event: state\ndata: " + json + "\n\n";
}

std::string clientOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr && info->client_addr != nullptr ? describeAddress(info->client_addr) : "?";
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

// One event stream. The gate orders the stream's suspension (in MHD's thread, when its queue is
// empty) before any resumption (from the thread that queues something): MHD must never be asked to
// resume a stream that is not suspended. A suspended stream is never closed by MHD, so a viewer
// taken from the list as suspended stays valid until it is resumed.
struct Server::Viewer {
    // The mutex that guards `suspended` guards `queue` and `dropped` as well. Where both locks are
    // needed the gate is taken first, as in readStream; taking a gate while holding the server's
    // mutex could deadlock with it.
    Server* server = nullptr;
    MHD_Connection* connection = nullptr;
    int socket = -1;
    std::string client;
    std::string queue;       // bytes not yet handed to MHD
    bool suspended = false;  // under the server's mutex
    bool dropped = false;
    std::mutex gate;
};

// Whether a connection has had a request.
struct ConnectionMark {
    // Kept per connection and not per request, since a connection can close without a request ever
    // reaching the handler; connectionNotify makes it and deletes it.
    bool requested = false;
};

// What the handler keeps between the calls MHD makes for one request.
struct Server::Request {
    // Body bytes received so far, added up over the handler's calls.
    std::size_t body = 0;
};

// Nested in Server so that these functions, which MHD calls through plain pointers, can reach its
// private members.
struct Server::Callbacks {
    // Logs the reason and queues a short plain text answer. What the client reads is `text`; `why`
    // goes to the log alone.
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
        // The rest of an oversized request may still be on its way, so the connection is not kept
        // for another request.
        if (status == MHD_HTTP_CONTENT_TOO_LARGE || status == MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        // Gives up this function's own reference; a queued response is kept alive by MHD until it
        // has been sent.
        MHD_destroy_response(response);
        return queued;
    }

    static MHD_Result answer(MHD_Connection* connection, std::string body, const char* type, bool page) {
        MHD_Response* response =
            MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        // The policy lets the page use inline styles and scripts and connect back to this server,
        // which its event stream needs; whatever it does not list falls under default-src 'none'.
        if (page)
            MHD_add_response_header(
                response, "Content-Security-Policy",
                "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                "connect-src 'self'; base-uri 'none'; form-action 'none'; "
                "frame-ancestors 'none'");
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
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

    // MHD calls this when it lets go of the stream's response. The viewer leaves the list under
    // the mutex before it is deleted, so queueForAll cannot come upon a freed one; the
    // notification lets stop() see the list become empty.
    static void endStream(void* cls) {
        auto* viewer = static_cast<Viewer*>(cls);
        Server& server = *viewer->server;
        std::size_t left = 0;
        {
            const std::lock_guard lock(server.mutex_);
            std::erase(server.viewers_, viewer);
            left = server.viewers_.size();
            server.changed_.notify_all();
        }
        log::line("viewer " + viewer->client + " left (" + std::to_string(left) + " watching)");
        delete viewer;
    }

    // Until the viewer is released into the list, the unique_ptr frees it, as on a refusal. After
    // that the response owns it through endStream.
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
        {
            const std::lock_guard lock(server.mutex_);
            if (server.viewers_.size() >= server.limits_.viewers || server.stopping_) {
                return refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many viewers; try again later",
                              "too many viewers (" + std::to_string(server.viewers_.size()) + ")");
            }
            viewer->queue = std::string(kStreamStart) + eventOf(server.stateJson_);
            registered = viewer.release();
            server.viewers_.push_back(registered);
            watching = server.viewers_.size();
        }
        MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock,
                                                                   &readStream, registered, &endStream);
        // Without a response endStream will never run, so the viewer is taken out here. readStream
        // has not run for it either, so it was never suspended and is in no other thread's list of
        // viewers to wake.
        if (response == nullptr) {
            {
                const std::lock_guard lock(server.mutex_);
                std::erase(server.viewers_, registered);
                server.changed_.notify_all();
            }
            delete registered;
            return MHD_NO;
        }
        // endStream takes it out of the list and deletes it from now on.
        log::line("viewer " + registered->client + " connected (" + std::to_string(watching) + " watching)");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        // Had queueing failed, this would be the last reference, and MHD would call endStream at
        // once.
        MHD_destroy_response(response);
        return queued;
    }

    // MHD calls this several times for one request: first with an empty `context`, when the head
    // is checked; then for each piece of a body; and last with no upload data, when the answer is
    // given.
    static MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* /*uploadData*/, std::size_t* uploadSize,
                             void** context) {
        Server& server = *static_cast<Server*>(cls);
        auto* request = static_cast<Request*>(*context);
        const std::string where = log::printable(method) + " " + log::printable(url);
        if (request == nullptr) {
            const MHD_ConnectionInfo* socket =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
            if (socket != nullptr && socket->socket_context != nullptr)
                static_cast<ConnectionMark*>(socket->socket_context)->requested = true;
            request = new Request;
            *context = request;
            // The request line: its three parts, two spaces and the line end. "GET / HTTP/1.1"
            // gives 3 + 1 + 8 + 4 = 16.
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
            if (std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 &&
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST) == nullptr)
                return refuse(connection, MHD_HTTP_BAD_REQUEST, "Bad request: no Host header",
                              where + ": an HTTP/1.1 request without Host");
            if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
                std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
                return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD",
                              where + ": method not allowed");
            return MHD_YES;  // the body, if any, comes next
        }
        if (*uploadSize > 0) {
            // A chunked body declares no length in advance, so the bytes are counted as they
            // arrive. They are discarded, and setting the size to 0 tells MHD they were consumed.
            request->body += *uploadSize;
            *uploadSize = 0;
            if (request->body > server.limits_.requestBytes) {
                log::line("closed " + clientOf(connection) + ": " + where + " sends a body of more than " +
                          std::to_string(server.limits_.requestBytes) + " bytes");
                // Closes the connection without an answer.
                return MHD_NO;
            }
            return MHD_YES;
        }

        const std::string_view path(url);
        const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (path == "/") {
            HallState state;
            {
                // Copies the state under the lock and renders after it, so that building the page
                // does not hold up publish().
                const std::lock_guard lock(server.mutex_);
                state = server.state_;
            }
            return answer(connection, renderPage(state), "text/html; charset=utf-8", true);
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
            // HEAD wants the headers alone, so no viewer is registered and no place is taken.
            if (head) return answer(connection, "", "text/event-stream", false);
            return openStream(server, connection);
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

    // Every new connection: the kernel gives up on a peer that stops acknowledging what is sent to
    // it (a viewer whose machine went away), and probes a connection that stays silent.
    static void connectionNotify(void* cls, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            // The handler marks the connection when it sees a request: one that never had a request
            // sent bytes that are not HTTP, or nothing, or not a whole request in time.
            auto* mark = static_cast<ConnectionMark*>(*socketContext);
            if (mark != nullptr && !mark->requested)
                log::line("closed " + clientOf(connection) + ": no HTTP request came on it");
            delete mark;
            *socketContext = nullptr;
            return;
        }
        if (code != MHD_CONNECTION_NOTIFY_STARTED) return;
        *socketContext = new ConnectionMark;
        const Server& server = *static_cast<Server*>(cls);
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info == nullptr) return;
        const int fd = info->connect_fd;
        // The count is used as seconds here and for MHD's own timeout. With 30, probing starts
        // after 30 silent seconds and repeats every 10, and unacknowledged data is given up after
        // 60000 ms. With 2, idle / 3 would be 0, hence the minimum of 1.
        const int idle = static_cast<int>(server.limits_.idleTimeout.count());
        const unsigned userTimeout = static_cast<unsigned>(2 * idle * 1000);
        const int on = 1;
        const int interval = std::max(1, idle / 3);
        const int probes = 3;
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }

    static void logger(void* /*cls*/, const char* format, va_list arguments) {
        // A longer message is cut to 511 characters; vsnprintf always ends the text with a zero.
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string_view line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        log::line(log::printable(line, 400));
    }
};

// Renders the JSON at once, so a viewer that connects before the first publish() still gets a
// state.
Server::Server(const ServerLimits& limits, const HallState& initial)
    : limits_(limits), state_(initial), stateJson_(stateJson(initial)) {}

std::unique_ptr<Server> Server::start(const ListenAddress& where, const ServerLimits& limits,
                                      const HallState& initial, std::string& error) {
    const auto* address = reinterpret_cast<const sockaddr*>(&where.address);
    const int listener = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 listener to IPv6, whatever the system's default is.
    if (address->sa_family == AF_INET6) setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(listener, address, where.length) != 0 || listen(listener, 64) != 0) {
        error = std::strerror(errno);
        close(listener);
        return nullptr;
    }
    // Asks the kernel for the address really bound: with port 0 requested, this is where the
    // chosen port becomes known.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);

    std::unique_ptr<Server> server(new Server(limits, initial));
    server->address_ = describeAddress(reinterpret_cast<const sockaddr*>(&bound));
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                           MHD_USE_ERROR_LOG | (address->sa_family == AF_INET6 ? MHD_USE_IPv6 : 0);
    // The logger is the first option so that messages about the later ones reach it. The port
    // argument is 0 because the listening socket is passed in; once the daemon runs,
    // MHD_stop_daemon closes that socket. Requests may arrive before this call returns, so
    // `server` is complete by now apart from `daemon_` and the keep-alive thread, which the
    // callbacks do not use.
    server->daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Callbacks::handle, server.get(), MHD_OPTION_EXTERNAL_LOGGER,
        &Callbacks::logger, server.get(), MHD_OPTION_LISTEN_SOCKET, listener, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(limits.viewers) + kOtherConnections, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits.idleTimeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, server.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connectionNotify, server.get(), MHD_OPTION_END);
    if (server->daemon_ == nullptr) {
        error = "the HTTP server did not start";
        close(listener);
        return nullptr;
    }
    // The raw pointer stays valid because the destructor calls stop(), which joins this thread.
    server->keepAlive_ = std::thread([s = server.get()] { s->keepAliveLoop(); });
    return server;
}

Server::~Server() {
    stop();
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

void Server::publish(const HallState& state) {
    std::vector<Viewer*> toWake;
    {
        // The state, its JSON and the queues change under one lock, so a viewer joining meanwhile
        // gets either the new state first or the old one followed by this event.
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        state_ = state;
        stateJson_ = stateJson(state);
        queueForAll(eventOf(stateJson_), toWake);
    }
    wake(toWake);
}

void Server::keepAliveLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // A timeout returns false and sends the keep-alive line. endStream notifies the same
        // condition, but the predicate then sends the wait back for the time that remains.
        if (changed_.wait_for(lock, limits_.keepAlive, [&] { return stopping_; })) break;
        std::vector<Viewer*> toWake;
        queueForAll(std::string(kKeepAliveLine), toWake);
        lock.unlock();
        wake(toWake);
        lock.lock();
    }
}

void Server::stop() {
    // Null when the daemon never started or was already stopped, so the destructor may follow an
    // explicit stop(). `daemon_` is not under the mutex: two calls must not overlap.
    if (daemon_ == nullptr) return;
    std::vector<Viewer*> toWake;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // MHD requires suspended connections to be resumed before the daemon is stopped. No stream
        // is suspended after this, since readStream now ends one whose queue is empty.
        for (Viewer* viewer : viewers_) {
            if (viewer->suspended) {
                viewer->suspended = false;
                toWake.push_back(viewer);
            }
        }
        changed_.notify_all();
    }
    wake(toWake);
    // Joined before the daemon goes, as the thread may still be resuming viewers it collected
    // earlier.
    if (keepAlive_.joinable()) keepAlive_.join();
    {
        // The streams end once what they were given has gone out; a viewer that does not read is
        // not waited for long.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(500), [&] { return viewers_.empty(); });
    }
    // Called with the mutex released: for streams still open MHD runs endStream, which locks it.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace hall
