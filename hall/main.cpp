// callora-hall: runs the bingo caller in a terminal of its own and shows its board, live, to any
// browser on the hall's network.
//   callora-hall [--listen ADDRESS:PORT] [--publish URL]... [--] [CALLER [ARG...]]
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "Publisher.h"
#include "Relay.h"
#include "Server.h"

namespace {

constexpr const char* kUsage =
    "usage: callora-hall [--listen ADDRESS:PORT] [--publish URL]... [--] [CALLER [ARG...]]\n"
    "Runs the bingo caller CALLER (callora by default) in this terminal and shows its board to\n"
    "browsers at http://ADDRESS:PORT/ (127.0.0.1:8075 by default), read-only; with --publish,\n"
    "POSTs every state of the board to URL too (an nchan publisher location of nginx).\n";

// The caller when none is named: callora on PATH, else the one Debian's package installs.
std::string defaultCaller() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/callora";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "/usr/games/callora";
}

// CALLORA_HALL_TIMEOUT: seconds without traffic after which a connection is closed (1 to 3600).
bool idleTimeoutFromEnvironment(hall::ServerLimits& limits) {
    const char* value = std::getenv("CALLORA_HALL_TIMEOUT");
    if (value == nullptr || *value == 0) return true;
    const std::string_view text(value);
    unsigned seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > 3600)
        return false;
    limits.idleTimeout = std::chrono::seconds(seconds);
    limits.keepAlive = std::chrono::seconds(std::max(1U, seconds / 2));
    return true;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "callora-hall: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:8075";
    std::vector<std::string> command;
    std::vector<std::string> publishTo;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("callora-hall " CALLORA_VERSION);
            return 0;
        }
        if (arg == "--listen") {
            if (i + 1 >= argc) return usageError("--listen needs ADDRESS:PORT");
            listen = argv[++i];
        } else if (arg.starts_with("--listen=")) {
            listen = std::string(arg.substr(9));
        } else if (arg == "--publish") {
            if (i + 1 >= argc) return usageError("--publish needs a URL");
            publishTo.emplace_back(argv[++i]);
        } else if (arg.starts_with("--publish=")) {
            publishTo.emplace_back(arg.substr(10));
        } else if (arg.starts_with("-") && arg != "-") {
            return usageError("unknown option " + hall::log::printable(arg));
        } else {
            break;
        }
    }
    for (; i < argc; ++i) command.emplace_back(argv[i]);
    if (command.empty()) command.push_back(defaultCaller());

    const auto where = hall::parseListenAddress(listen);
    if (!where)
        return usageError("--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8075 or [::1]:8075, not " +
                          hall::log::printable(listen));
    hall::ServerLimits limits;
    if (!idleTimeoutFromEnvironment(limits))
        return usageError("CALLORA_HALL_TIMEOUT takes 1 to 3600 seconds");

    // Before any thread starts, so that the signals reach the relay alone.
    hall::Relay::blockSignals();
    std::string error;
    std::vector<std::unique_ptr<hall::Publisher>> publishers;
    for (const std::string& url : publishTo) {
        auto publisher = hall::Publisher::start(url, hall::PublisherLimits{}, error);
        if (!publisher) return usageError(error);
        publishers.push_back(std::move(publisher));
    }
    auto server = hall::Server::start(*where, limits, hall::HallState{}, error);
    if (!server) {
        hall::log::line("cannot listen on " + hall::log::printable(listen) + ": " + error);
        return 1;
    }
    hall::log::line("listening on " + server->address());
    for (const auto& publisher : publishers) {
        hall::log::line("publishing to " + publisher->url());
        publisher->publish(hall::stateJson(hall::HallState{}));
    }
    auto relay = hall::Relay::start(command, error);
    if (!relay) {
        hall::log::line(error);
        server->stop();
        return 127;
    }
    hall::log::holdWhileOnTerminal();
    const int status = relay->run([&](const hall::HallState& state) {
        server->publish(state);
        if (publishers.empty()) return;
        const std::string json = hall::stateJson(state);
        for (const auto& publisher : publishers) publisher->publish(json);
    });
    relay.reset();
    // The last states still get a moment to reach the publishers.
    for (const auto& publisher : publishers) publisher->stop(std::chrono::milliseconds(1000));
    server->stop();
    hall::log::release();
    return status;
}
