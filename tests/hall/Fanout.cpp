#include "Fanout.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace hall_test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback(port);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Sends `request` to the port and reads until `until` has come or 2 s are over.
bool answers(int port, const std::string& request, const std::string& until) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback(port);
    std::string got;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto deadline = Clock::now() + 2s;
        pollfd p{fd, POLLIN, 0};
        while (got.find(until) == std::string::npos && Clock::now() < deadline && poll(&p, 1, 100) >= 0) {
            if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[512];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return got.find(until) != std::string::npos;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces every `from` in `text`; false when there is none.
bool replaceAll(std::string& text, const std::string& from, const std::string& to) {
    bool found = false;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        found = true;
    }
    return found;
}

}  // namespace

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// ---- Child ----------------------------------------------------------------------------------------

Child::~Child() {
    if (pid_ > 0) stop(SIGKILL);
}

bool Child::start(const std::vector<std::string>& argv, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The test's own signal mask and dispositions are not the child's.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int error = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) pid_ = -1;
    return error == 0;
}

bool Child::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    const auto deadline = Clock::now() + 20s;
    while (running()) {
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// ---- Redis ----------------------------------------------------------------------------------------

Redis::Redis(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
}

::testing::AssertionResult Redis::start() {
    // A port of its own, picked again while the first start finds it taken; a restart keeps it.
    const bool first = port_ == 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (first) port_ = freePort();
        if (!child_.start({"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save",
                           "", "--appendonly", "no", "--dir", dir_, "--daemonize", "no"},
                          dir_ + "/redis.log"))
            return ::testing::AssertionFailure() << "cannot run redis-server";
        const auto deadline = Clock::now() + 20s;
        while (child_.running() && Clock::now() < deadline) {
            if (answers(port_, "PING\r\n", "+PONG")) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(10ms);
        }
        child_.stop(SIGKILL);
        if (!first) break;
    }
    return ::testing::AssertionFailure() << "redis-server did not answer; its log:\n"
                                         << readAll(dir_ + "/redis.log");
}

void Redis::stop() {
    child_.stop(SIGTERM);
}

// ---- nginx ----------------------------------------------------------------------------------------

std::string siteForTest(const std::string& site, int hallPort, int publisherPort, int viewerPort,
                        int redisPort, const std::string& cacheDir, std::string& error) {
    std::string text = site;
    const std::string local = "127.0.0.1:";
    const std::vector<std::pair<std::string, std::string>> replacements = {
        {local + "8075", local + std::to_string(hallPort)},
        {local + "8080", local + std::to_string(publisherPort)},
        {local + "6379", local + std::to_string(redisPort)},
        {"listen 80;", "listen " + local + std::to_string(viewerPort) + ";"},
        {"listen [::]:80;", ""},
        {"/var/cache/nginx/callora-hall", cacheDir},
    };
    for (const auto& [from, to] : replacements) {
        if (!replaceAll(text, from, to)) {
            error = "the site has no \"" + from + "\"";
            return "";
        }
    }
    return text;
}

Nginx::Nginx(std::string dir, int hallPort, int redisPort)
    : dir_(std::move(dir)), hallPort_(hallPort), redisPort_(redisPort) {
    for (const char* sub : {"", "/cache", "/temp", "/logs"}) std::filesystem::create_directories(dir_ + sub);
}

Nginx::~Nginx() {
    stop();
}

std::string Nginx::publishUrl() const {
    return "http://127.0.0.1:" + std::to_string(publisherPort_) + "/pub/board";
}

std::string Nginx::errorLog() const {
    return readAll(dir_ + "/logs/error.log");
}

::testing::AssertionResult Nginx::render() const {
    std::string error;
    const std::string site = siteForTest(readAll(CALLORA_NGINX_SITE), hallPort_, publisherPort_, viewerPort_,
                                         redisPort_, dir_ + "/cache", error);
    if (site.empty()) return ::testing::AssertionFailure() << CALLORA_NGINX_SITE << ": " << error;
    std::ofstream(dir_ + "/site.conf") << site;
    // What Debian's /etc/nginx/nginx.conf gives a site, with every path in the test's directory.
    const std::string& d = dir_;
    std::ofstream(dir_ + "/nginx.conf")
        << "load_module /usr/lib/nginx/modules/ngx_nchan_module.so;\n"
        // Started by root, nginx's workers would be nobody, who cannot write in the test's directory.
        << (geteuid() == 0 ? "user root;\n" : "")
        << "daemon off;\nworker_processes 1;\nworker_rlimit_nofile 8192;\n"
        << "pid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log notice;\n"
        << "events { worker_connections 4096; }\n"
        << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
        << "  client_body_temp_path " << d << "/temp/body;\n  proxy_temp_path " << d << "/temp/proxy;\n"
        << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
        << "  scgi_temp_path " << d << "/temp/scgi;\n"
        << "  include " << d << "/site.conf;\n}\n";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Nginx::start() {
    const bool first = viewerPort_ == 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (first) {
            viewerPort_ = freePort();
            publisherPort_ = freePort();
        }
        if (auto rendered = render(); !rendered) return rendered;
        if (!child_.start({"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/logs/error.log"},
                          dir_ + "/logs/output.log"))
            return ::testing::AssertionFailure() << "cannot run nginx";
        const auto deadline = Clock::now() + 20s;
        while (child_.running() && Clock::now() < deadline) {
            if (accepts(viewerPort_) && accepts(publisherPort_)) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(10ms);
        }
        child_.stop(SIGKILL);
        if (!first) break;  // a restart keeps its ports
    }
    return ::testing::AssertionFailure() << "nginx did not start; its log:\n"
                                         << errorLog() << readAll(dir_ + "/logs/output.log");
}

void Nginx::stop() {
    child_.stop(SIGTERM);
}

// ---- Viewers --------------------------------------------------------------------------------------

struct Viewers::Connection {
    int fd = -1;
    bool connected = false;  // the TCP connection made and the request sent
    bool headRead = false;
    std::string buffer;  // what is not parsed yet
    std::string event, data, id;
    std::string lastId;  // of the last event received
    Clock::time_point reopenAt{};
    bool waiting = false;  // to be opened again at reopenAt
};

namespace {

constexpr int kMostOpens = 100;
constexpr std::size_t kMostConnecting = 200;  // connections being made at once
constexpr auto kReopenPause = 100ms;

}  // namespace

Viewers::Viewers(const std::vector<int>& ports, int perPort) {
    // One descriptor per viewer.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 16384));
    setrlimit(RLIMIT_NOFILE, &files);
    for (const int port : ports)
        for (int i = 0; i < perPort; ++i) viewers_.push_back(Viewer{port, {}, 0, false, false});
    count_ = viewers_.size();
    for (std::size_t i = 0; i < count_; ++i) {
        connections_.push_back(new Connection);
        connections_.back()->waiting = true;
    }
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = UINT64_MAX;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
    thread_ = std::thread([this] { loop(); });
}

Viewers::~Viewers() {
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
    for (Connection* c : connections_) {
        if (c->fd >= 0) close(c->fd);
        delete c;
    }
    close(wake_);
    close(epoll_);
}

void Viewers::open(std::size_t i) {
    Connection& c = *connections_[i];
    c.waiting = false;
    c.connected = false;
    c.headRead = false;
    c.buffer.clear();
    c.event.clear();
    c.data.clear();
    c.id.clear();
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(viewers_[i].port);
    if (c.fd < 0 || (connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                     errno != EINPROGRESS)) {
        closeStream(i, true);
        return;
    }
    epoll_event e{};
    e.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    e.data.u64 = i;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
}

void Viewers::closeStream(std::size_t i, bool again) {
    Connection& c = *connections_[i];
    if (c.fd >= 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
    }
    viewers_[i].open = false;
    c.waiting = again && !viewers_[i].held && viewers_[i].opened < kMostOpens;
    c.reopenAt = Clock::now() + kReopenPause;
}

void Viewers::readFrom(std::size_t i) {
    Connection& c = *connections_[i];
    Viewer& v = viewers_[i];
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(c.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            closeStream(i, true);
            return;
        }
        c.buffer.append(buffer, static_cast<std::size_t>(n));
        if (!c.headRead) {
            const auto end = c.buffer.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const std::string head = c.buffer.substr(0, end);
            c.buffer.erase(0, end + 4);
            if (head.rfind("HTTP/1.1 200", 0) != 0 || head.find("chunked") != std::string::npos) {
                closeStream(i, true);  // not (yet) a stream: nginx or its Redis are on their way back
                return;
            }
            c.headRead = true;
            v.open = true;
            ++v.opened;
        }
        std::size_t start = 0;
        for (std::size_t end = c.buffer.find('\n'); end != std::string::npos;
             end = c.buffer.find('\n', start)) {
            std::string_view line(c.buffer.data() + start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) {
                if (!c.id.empty()) c.lastId = c.id;
                if (c.event == "state") v.states.push_back(Received{c.data, c.id, Clock::now()});
                c.event.clear();
                c.data.clear();
                c.id.clear();
                continue;
            }
            const auto colon = line.find(':');
            if (colon == 0) continue;  // a comment
            const std::string_view field = line.substr(0, colon);
            std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (field == "event") c.event = value;
            if (field == "id") c.id = value;
            if (field == "data") {
                if (!c.data.empty()) c.data += '\n';
                c.data += value;
            }
        }
        c.buffer.erase(0, start);
    }
}

void Viewers::loop() {
    std::vector<epoll_event> events(1024);
    while (!stopping_) {
        {
            const std::lock_guard lock(mutex_);
            for (const std::size_t i : toClose_) closeStream(i, false);
            toClose_.clear();
            for (const std::size_t i : toOpen_) {
                if (connections_[i]->fd < 0) connections_[i]->waiting = true;
            }
            toOpen_.clear();
            // Streams to open, a few hundred at a time.
            std::size_t connecting = 0;
            for (const Connection* c : connections_) connecting += c->fd >= 0 && !c->headRead ? 1 : 0;
            const auto now = Clock::now();
            for (std::size_t i = 0; i < count_ && connecting < kMostConnecting; ++i) {
                if (connections_[i]->waiting && connections_[i]->reopenAt <= now && !viewers_[i].held) {
                    open(i);
                    ++connecting;
                }
            }
        }
        const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
        const std::lock_guard lock(mutex_);
        for (int k = 0; k < n; ++k) {
            const std::uint64_t key = events[static_cast<std::size_t>(k)].data.u64;
            if (key == UINT64_MAX) {
                std::uint64_t ignored = 0;
                (void)!read(wake_, &ignored, sizeof ignored);
                continue;
            }
            const auto i = static_cast<std::size_t>(key);
            Connection& c = *connections_[i];
            if (c.fd < 0) continue;
            const std::uint32_t what = events[static_cast<std::size_t>(k)].events;
            if (!c.connected && (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    closeStream(i, true);
                    continue;
                }
                std::string request =
                    "GET /events HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n";
                if (!c.lastId.empty()) request += "Last-Event-ID: " + c.lastId + "\r\n";
                request += "\r\n";
                if (send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(request.size())) {
                    closeStream(i, true);
                    continue;
                }
                c.connected = true;
                epoll_event e{};
                e.events = EPOLLIN | EPOLLRDHUP;
                e.data.u64 = i;
                epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e);
                continue;
            }
            if ((what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) readFrom(i);
        }
    }
}

::testing::AssertionResult Viewers::waitUntilConnected(std::chrono::milliseconds timeout) {
    return waitUntilEach([](const Viewer& v) { return v.open; }, timeout);
}

::testing::AssertionResult Viewers::waitUntilEach(const std::function<bool(const Viewer&)>& holds,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::size_t failing = 0;
        std::size_t first = 0;
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < count_; ++i) {
                if (!holds(viewers_[i])) {
                    if (failing == 0) first = i;
                    ++failing;
                }
            }
            if (failing == 0) return ::testing::AssertionSuccess();
            if (Clock::now() >= deadline) {
                const Viewer& v = viewers_[first];
                auto failure = ::testing::AssertionFailure();
                failure << failing << " of " << count_ << " viewers not there yet; viewer " << first
                        << " (port " << v.port << ", " << (v.open ? "open" : "closed") << ", opened "
                        << v.opened << " times) has " << v.states.size() << " states";
                if (!v.states.empty()) failure << ", the last " << v.states.back().data;
                return failure;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
}

void Viewers::hold(std::size_t first, std::size_t last) {
    setHeld(first, last, true);
}

void Viewers::letGo(std::size_t first, std::size_t last) {
    setHeld(first, last, false);
}

void Viewers::setHeld(std::size_t first, std::size_t last, bool held) {
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = first; i < last && i < count_; ++i) {
            viewers_[i].held = held;
            (held ? toClose_ : toOpen_).push_back(i);
        }
    }
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
}

std::vector<Viewers::Viewer> Viewers::snapshot() const {
    const std::lock_guard lock(mutex_);
    return viewers_;
}

std::vector<int> callsOf(const std::string& json) {
    std::vector<int> calls;
    const auto key = json.find("\"calls\":[");
    if (key == std::string::npos) return calls;
    const auto open = key + 9;
    const auto close = json.find(']', open);
    std::istringstream list(json.substr(open, close - open));
    for (std::string n; std::getline(list, n, ',');) calls.push_back(std::stoi(n));
    return calls;
}

}  // namespace hall_test
