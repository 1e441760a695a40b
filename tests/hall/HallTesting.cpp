#include "HallTesting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness/Patterns.h"

namespace hall_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait for ever". Once the deadline has
// passed, a caller still gets one look that does not block.
int millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

int connectTo(int port, const std::string& from, int receiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// send() may take just part of the bytes, so the loop goes on from `at`. MSG_NOSIGNAL turns a
// write to a closed connection into a false return, where SIGPIPE would end the test process.
bool sendAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "callora-hall-test.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
    // afterwards. ADD_FAILURE is used because gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports failure without throwing, and an exception must not
    // leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

LaunchOptions callerAtNoon(int rows, int cols) {
    LaunchOptions options;
    options.rows = rows;
    options.cols = cols;
    options.env = {"TZ=UTC"};
    e2e::stopClockAt(options, "2026-01-01 12:00:00");
    return options;
}

LaunchOptions hallAtNoon(const std::string& binary, std::vector<std::string> args, int rows, int cols) {
    LaunchOptions options = callerAtNoon(rows, cols);
    // The time of day stands still; the clocks that time the server's limits and keep-alives go on.
    options.env.emplace_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    options.binary = binary;
    options.args = std::move(args);
    return options;
}

Hall::Hall(const HallOptions& options) : logPath_(dir_.path() + "/hall.log") {
    std::vector<std::string> args = {"--listen", options.listen};
    args.insert(args.end(), options.args.begin(), options.args.end());
    LaunchOptions launch =
        hallAtNoon(options.binary.empty() ? std::string(CALLORA_HALL_BINARY) : options.binary, args,
                   options.rows, options.cols);
    launch.env.insert(launch.env.end(), options.env.begin(), options.env.end());
    // Standard error into the log file.
    launch.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" 2>>'" + logPath_ + "'"};
    session_ = std::make_unique<PtySession>(launch);
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
        port_ = portShownIn(log());
        if (port_ > 0) return;
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "callora-hall did not say where it listens; its log:\n" << log();
}

std::string Hall::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

::testing::AssertionResult Hall::waitForLog(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The log is read afresh on each turn and searched before the clock is checked, so text
    // already there succeeds even with a timeout of 0.
    while (log().find(text) == std::string::npos) {
        if (Clock::now() >= deadline)
            return ::testing::AssertionFailure() << "no \"" << text << "\" in the log:\n" << log();
        session_->waitForQuiet(5ms, 5ms);  // keep reading the terminal meanwhile
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Hall::waitForState(const std::function<bool(const std::string&)>& holds,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string last;
    for (;;) {
        const HttpReply reply = get(port_, "/state");
        last = reply.body;
        if (reply.status == 200 && holds(reply.body)) return ::testing::AssertionSuccess();
        if (Clock::now() >= deadline)
            return ::testing::AssertionFailure() << "/state is still " << last << "\n" << session_->dump();
        session_->waitForQuiet(5ms, 5ms);
    }
}

std::string Hall::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpReply::header(const std::string& name) const {
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        // The colon must stand right after the name, so asking for "Content" does not find
        // "Content-Type: x". The status line of an ordinary reply has no colon and is passed over.
        // When a header is repeated, the first one wins.
        if (colon == std::string::npos || colon != name.size()) continue;
        if (strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
    }
    return "";
}

HttpReply exchange(int port, const std::string& raw, std::chrono::milliseconds timeout,
                   const std::string& from) {
    const int fd = connectTo(port, from);
    if (fd < 0) return {};
    sendAll(fd, raw);  // the server may answer and close before it has read all of it
    return readReply(fd, timeout);
}

HttpReply readReply(int fd, std::chrono::milliseconds timeout) {
    HttpReply reply;
    std::string received;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, millisLeft(deadline)) <= 0) break;
        char buffer[8192];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    const auto end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
    reply.head = received.substr(0, end + 2);
    reply.body = received.substr(end + 4);
    reply.status = std::atoi(received.c_str() + 9);
    return reply;
}

HttpReply get(int port, const std::string& path, const std::string& method) {
    // "Connection: close" matters because exchange() reads until the server closes. The name is
    // qualified because the std::string argument would otherwise bring std::exchange into the
    // overload set.
    return hall_test::exchange(
        port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

EventStream::EventStream(int port, int receiveBuffer, const std::string& from)
    : fd_(connectTo(port, from, receiveBuffer)) {
    if (fd_ < 0) {
        ADD_FAILURE() << "cannot connect to port " << port << ": " << std::strerror(errno);
        return;
    }
    sendAll(fd_, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
}

EventStream::~EventStream() {
    if (fd_ >= 0) close(fd_);
}

bool EventStream::poll() {
    while (fd_ >= 0 && !ended_) {
        char buffer[16384];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // Nothing to read for now, or interrupted: the stream is still open and the next call
        // tries again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        ended_ = true;  // closed, or reset
    }
    // Parsed even when the stream has just ended, so that states which arrived together with the
    // close are kept.
    parse();
    return !ended_;
}

// The body out of the chunked transfer coding: a chunk's size in hex on a line of its own, its
// bytes, CRLF; a chunk may end in the middle of an event.
void EventStream::decode() {
    if (!headRead_) {
        const auto end = received_.find("\r\n\r\n");
        if (end == std::string::npos) return;
        std::string head = received_.substr(0, end + 2);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The head was cut to keep its last CRLF, so this also matches when the header is the last
        // one.
        chunked_ = head.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos;
        headRead_ = true;
        decoded_ = end + 4;
    }
    if (!chunked_) {
        body_.append(received_, decoded_);
        decoded_ = received_.size();
        return;
    }
    // For "5\r\nhello\r\n0\r\n\r\n" the first turn reads size 5, the second appends "hello", skips
    // its CRLF and reads size 0. If just "5\r\nhel" has come, "hel" is appended, chunkLeft_ stays
    // at 2 and the next call goes on from there.
    for (;;) {
        if (inChunk_) {
            const std::size_t n = std::min(chunkLeft_, received_.size() - decoded_);
            body_.append(received_, decoded_, n);
            decoded_ += n;
            chunkLeft_ -= n;
            // When the data is complete but its CRLF is not, inChunk_ stays true, and the next
            // call appends 0 bytes and looks for the CRLF again.
            if (chunkLeft_ > 0 || received_.size() - decoded_ < 2) return;
            decoded_ += 2;  // the CRLF after the chunk
            inChunk_ = false;
        }
        const auto line = received_.find("\r\n", decoded_);
        if (line == std::string::npos) return;
        // Read once the whole line is here, since a size of "1f" cut after the "1" would be taken
        // for 1. strtoul stops at the first character that is not a hex digit.
        chunkLeft_ = std::strtoul(received_.c_str() + decoded_, nullptr, 16);
        decoded_ = line + 2;
        if (chunkLeft_ == 0) return;  // the last chunk: the stream's end
        inChunk_ = true;
    }
}

void EventStream::parse() {
    decode();
    for (;;) {
        const auto event = body_.find("event: state\ndata: ", parsed_);
        if (event == std::string::npos) return;
        const auto start = event + std::strlen("event: state\ndata: ");
        const auto end = body_.find('\n', start);
        if (end == std::string::npos) return;
        states_.push_back(body_.substr(start, end - start));
        // Moved on after a complete data line, so an event that has come in part is searched for
        // again on the next call.
        parsed_ = end;
    }
}

::testing::AssertionResult EventStream::waitForState(const std::function<bool(const std::string&)>& holds,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const bool open = poll();
        // Asks about the latest state alone: an earlier one that held but has been superseded does
        // not count. It comes before the check for the end, so a final state sent just before the
        // close still succeeds.
        if (!states_.empty() && holds(states_.back())) return ::testing::AssertionSuccess();
        if (!open || Clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << (open ? "timed out" : "the stream ended") << "; latest state "
                   << (states_.empty() ? "(none)" : states_.back());
        pollfd in{fd_, POLLIN, 0};
        ::poll(&in, 1, std::min(50, millisLeft(deadline)));
    }
}

::testing::AssertionResult EventStream::waitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (poll()) {
        if (Clock::now() >= deadline) return ::testing::AssertionFailure() << "the stream is still open";
        pollfd in{fd_, POLLIN, 0};
        ::poll(&in, 1, std::min(50, millisLeft(deadline)));
    }
    return ::testing::AssertionSuccess();
}

int gameIn(const std::string& json) {
    const auto at = json.find("\"game\":");
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 7);
}

std::vector<int> callsIn(const std::string& json) {
    std::vector<int> calls;
    const auto open = json.find('[');
    const auto close = json.find(']');
    if (open == std::string::npos || close == std::string::npos) return calls;
    std::istringstream list(json.substr(open + 1, close - open - 1));
    for (std::string n; std::getline(list, n, ',');) calls.push_back(std::stoi(n));
    return calls;
}

int portShownIn(const std::string& text) {
    const std::vector<std::string> listening =
        firstMatch(text, "callora-hall: listening on [^ \r\n]*:([0-9]+)");
    return listening.empty() ? 0 : std::stoi(listening[1]);
}

std::vector<int> bracketedOnScreen(const PtySession& s) {
    std::vector<int> numbers;
    for (int n = 1; n <= 75; ++n) {
        // The board is read as 5 columns of 15 numbers, 5 cells apart. For 42, 41 / 15 = 2 gives
        // column 12 and 41 % 15 = 11 gives row 15, so its brackets are looked for at columns 12
        // and 15.
        const int column = 2 + 5 * ((n - 1) / 15);
        const int row = (n - 1) % 15 + 4;
        if (s.textAt(row, column, 1) == "[" && s.textAt(row, column + 3, 1) == "]") numbers.push_back(n);
    }
    return numbers;
}

std::string stateJson(int game, const std::vector<int>& calls, std::optional<int> latest,
                      const std::string& phase) {
    std::string json = "{\"game\":" + std::to_string(game) + ",\"calls\":[";
    for (std::size_t i = 0; i < calls.size(); ++i) json += (i > 0 ? "," : "") + std::to_string(calls[i]);
    return json + "],\"latest\":" + (latest ? std::to_string(*latest) : "null") + ",\"phase\":\"" + phase +
           "\"}";
}

}  // namespace hall_test
