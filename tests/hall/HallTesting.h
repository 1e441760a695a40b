// callora-hall run for real in a pseudo-terminal (the e2e tests' PtySession), playing the game in
// it, its log read from a file, and plain HTTP clients for its page, its state and its event stream.
//
//   Hall hall;                                    // 80x25, its clock of the day stopped at noon
//   ASSERT_TRUE(answerToBoard(hall.terminal()));
//   hall.terminal().sendKeys("1");
//   ASSERT_TRUE(hall.waitForState([](const std::string& json) { return json.find("[42]") != ...; }));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PtySession.h"

namespace hall_test {

using namespace std::chrono_literals;
using e2e::LaunchOptions;
using e2e::PtySession;

inline constexpr std::chrono::milliseconds kWait = 30s;

// A directory of the test's own, removed with everything in it.
class ScratchDir {
   public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

   private:
    std::string path_;
};

// The options that run the caller directly, its clock stopped at noon (so its first calls are 42,
// 39, 7, 30 and 5), in a terminal of rows x cols.
LaunchOptions callerAtNoon(int rows = 25, int cols = 80);

// The options that run callora-hall `binary` as callerAtNoon runs the caller, with `args`: the same
// terminal, the same clock of the day (the timers of its server keep running).
LaunchOptions hallAtNoon(const std::string& binary, std::vector<std::string> args, int rows = 25,
                         int cols = 80);

struct HallOptions {
    int rows = 25;
    int cols = 80;
    std::vector<std::string> env{};  // for callora-hall itself, e.g. "CALLORA_HALL_TIMEOUT=2"
    std::string listen = "127.0.0.1:0";
    std::vector<std::string> args{};  // more options for callora-hall, e.g. {"--publish", URL}
    std::string binary{};             // "": the callora-hall of the build
};

class Hall {
   public:
    explicit Hall(const HallOptions& options = {});
    PtySession& terminal() { return *session_; }
    int port() const { return port_; }
    std::string log() const;
    ::testing::AssertionResult waitForLog(const std::string& text, std::chrono::milliseconds timeout = kWait);
    // Polls /state until `holds` is true of its body.
    ::testing::AssertionResult waitForState(const std::function<bool(const std::string&)>& holds,
                                            std::chrono::milliseconds timeout = kWait);
    std::string url(const std::string& path = "/") const;

   private:
    ScratchDir dir_;
    std::string logPath_;
    std::unique_ptr<PtySession> session_;
    int port_ = 0;
};

struct HttpReply {
    int status = 0;  // 0: no reply (connection closed or timed out first)
    std::string head;
    std::string body;
    std::string header(const std::string& name) const;  // "" when missing
};

// A TCP connection to 127.0.0.1:port from the loopback address `from` ("127.0.0.7"; "" for any):
// one client address of many. -1 when it cannot be made.
int connectTo(int port, const std::string& from = "", int receiveBuffer = 0);
// Reads what `fd` sends until it closes (or `timeout`) and takes it as an HTTP answer.
struct HttpReply;
HttpReply readReply(int fd, std::chrono::milliseconds timeout = kWait);

// Sends `raw` as it is to 127.0.0.1:port and reads until the server closes (or `timeout`).
HttpReply exchange(int port, const std::string& raw, std::chrono::milliseconds timeout = kWait,
                   const std::string& from = "");
HttpReply get(int port, const std::string& path, const std::string& method = "GET");

// One viewer of /events. A receive buffer can be set small before connecting for a viewer that
// is to fall behind.
class EventStream {
   public:
    explicit EventStream(int port, int receiveBuffer = 0, const std::string& from = "");
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    bool connected() const { return fd_ >= 0; }
    // Reads what has come, without waiting; false once the stream has ended.
    bool poll();
    // Waits until a `state` event whose data `holds` has come; the data of the latest one.
    ::testing::AssertionResult waitForState(const std::function<bool(const std::string&)>& holds,
                                            std::chrono::milliseconds timeout = kWait);
    ::testing::AssertionResult waitForEnd(std::chrono::milliseconds timeout = kWait);
    // The stream's bytes as they came, head and chunk sizes and all; its body without them; the
    // data of every `state` event in the body, in order.
    const std::string& received() const { return received_; }
    const std::string& body() const { return body_; }
    const std::vector<std::string>& states() const { return states_; }
    int fd() const { return fd_; }

   private:
    void decode();
    void parse();
    int fd_ = -1;
    bool ended_ = false;
    std::string received_;
    std::size_t decoded_ = 0;  // in received_: where the body (or the next chunk's part) goes on
    bool headRead_ = false;
    bool chunked_ = false;
    std::size_t chunkLeft_ = 0;  // bytes of the current chunk still to come, then its CRLF
    bool inChunk_ = false;
    std::string body_;
    std::size_t parsed_ = 0;  // in body_
    std::vector<std::string> states_;
};

// The game's number and the calls of a state's JSON.
int gameIn(const std::string& json);
std::vector<int> callsIn(const std::string& json);
// The port of the line "callora-hall: listening on ADDRESS:PORT" in `text`; 0 when there is none.
int portShownIn(const std::string& text);

// The numbers bracketed on the caller's board as the terminal shows it, ascending.
std::vector<int> bracketedOnScreen(const PtySession& s);
// {"game":G,"calls":[...],"latest":L,"phase":P} for the given values.
std::string stateJson(int game, const std::vector<int>& calls, std::optional<int> latest,
                      const std::string& phase = "playing");

}  // namespace hall_test
