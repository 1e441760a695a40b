// callora-hall: plays the bingo caller's game in this terminal, exactly as callora does, and shows
// its board, live, to any browser on the hall's network.
//   callora-hall [--listen ADDRESS:PORT] [--host NAME]... [--publish URL]... [--cards DATABASE] [--verbose]
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GameWatch.h"
#include "Log.h"
#include "Publisher.h"
#include "Server.h"

namespace {

constexpr const char* kUsage =
    "usage: callora-hall [--listen ADDRESS:PORT] [--host NAME]... [--publish URL]... [--cards DATABASE]\n"
    "                    [--verbose]\n"
    "Plays the bingo caller in this terminal, exactly as callora does, and shows its board to\n"
    "browsers at http://ADDRESS:PORT/ (127.0.0.1:8075 by default), read-only. Browsers may name\n"
    "the server by an IP address, as localhost, or by a NAME given with --host. With --publish,\n"
    "every state of the board is POSTed to URL too (an nchan publisher location of nginx).\n"
    "With --cards, /card/N shows card N of the card store DATABASE that callora-sheets --cards\n"
    "keeps (opened read-only) against the calls of the game.\n"
    "--verbose also logs the viewers that come and go.\n";

// CALLORA_HALL_TIMEOUT: seconds without traffic after which a connection is closed, and after which
// a stream whose bytes the viewer's machine does not acknowledge is given up (1 to 3600).
bool idleTimeoutFromEnvironment(hall::ServerLimits& limits) {
    const char* value = std::getenv("CALLORA_HALL_TIMEOUT");
    if (value == nullptr || *value == 0) return true;
    const std::string_view text(value);
    unsigned seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > 3600)
        return false;
    limits.idleTimeout = std::chrono::seconds(seconds);
    limits.unacknowledged = std::chrono::seconds(seconds);
    limits.keepAlive = std::chrono::seconds(std::max(1U, seconds / 2));
    return true;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "callora-hall: %s\n%s", message.c_str(), kUsage);
    return 2;
}

bool validHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:8075";
    hall::ServerLimits limits;
    std::vector<std::string> publishTo;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("callora-hall " CALLORA_VERSION);
            return 0;
        }
        if (arg == "--verbose") {
            limits.verbose = true;
        } else if (arg == "--listen" || arg == "--host") {
            if (i + 1 >= argc)
                return usageError(std::string(arg) +
                                  (arg == "--host" ? " needs NAME" : " needs ADDRESS:PORT"));
            const std::string value = argv[++i];
            if (arg == "--listen") {
                listen = value;
            } else if (validHostName(value)) {
                limits.hostNames.push_back(value);
            } else {
                return usageError("--host takes a host name, not " + hall::log::printable(value));
            }
        } else if (arg.starts_with("--listen=")) {
            listen = std::string(arg.substr(9));
        } else if (arg == "--cards") {
            if (i + 1 >= argc) return usageError("--cards needs DATABASE");
            limits.cards = argv[++i];
        } else if (arg.starts_with("--cards=")) {
            limits.cards = std::string(arg.substr(8));
        } else if (arg == "--publish") {
            if (i + 1 >= argc) return usageError("--publish needs a URL");
            publishTo.emplace_back(argv[++i]);
        } else if (arg.starts_with("--publish=")) {
            publishTo.emplace_back(arg.substr(10));
        } else {
            return usageError("unknown argument " + hall::log::printable(arg));
        }
    }
    const auto where = hall::parseListenAddress(listen);
    if (!where)
        return usageError("--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8075 or [::1]:8075, not " +
                          hall::log::printable(listen));
    if (!idleTimeoutFromEnvironment(limits))
        return usageError("CALLORA_HALL_TIMEOUT takes 1 to 3600 seconds");
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("callora-hall: standard input and output must be a terminal\n", stderr);
        return 1;
    }

    // The server's and the log's threads take no signal: every signal reaches the game's thread,
    // whose terminal session handles them as callora's does.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    hall::log::start();
    std::string error;
    std::vector<std::unique_ptr<hall::Publisher>> publishers;
    for (const std::string& url : publishTo) {
        auto publisher = hall::Publisher::start(url, hall::PublisherLimits{}, error);
        if (!publisher) return usageError(error);
        publishers.push_back(std::move(publisher));
    }
    auto server = hall::Server::start(*where, limits, hall::HallState{}, error);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!server) {
        std::fprintf(stderr, "callora-hall: cannot listen on %s: %s\n", hall::log::printable(listen).c_str(),
                     error.c_str());
        return 1;
    }
    // Where it listens is told before the game takes the terminal.
    hall::log::line("listening on " + server->address());
    // Every state goes to the publishers from the server's thread, in order, never from the game's.
    for (const auto& publisher : publishers) {
        hall::log::line("publishing to " + publisher->url());
        publisher->publish(hall::stateJson(hall::HallState{}));
        server->subscribe(
            [&p = *publisher](const hall::HallState&, const std::string& json) { p.publish(json); });
    }
    hall::log::flush(std::chrono::seconds(1));
    hall::log::holdWhileOnTerminal();

    bool finished = false;
    const auto finish = [&] {
        if (finished) return;
        finished = true;
        server->stop();
        // The last states still get a moment to reach the publishers.
        for (const auto& publisher : publishers) publisher->stop(std::chrono::milliseconds(1000));
        hall::log::release();
        hall::log::flush(std::chrono::seconds(1));
    };
    hall::GameWatch watch([&](const hall::HallState& state) { server->publish(state); }, finish);
    // The printer is the first device there of a list set at build time (CALLORA_PRINTER_DEVICE).
    const int status = launchCaller({"callora-hall", {CALLORA_PRINTER_DEVICE}, &watch});
    watch.ended(status);
    return status;
}
