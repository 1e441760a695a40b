// callora-hall measured beside the caller run directly, in the same run:
//   - key to screen: menu key "1" from the write into the pty master until the whole update (the
//     ordinal of the next pick, the cursor parked) has been read back through libvterm, taken in
//     turns through callora-hall, with the caller alone and through a bare relay (the floor);
//   - a call to every viewer: from the key to the moment the state with the new call has arrived
//     on each of 200 event streams, the last of them;
//   - idle: CPU time and wake-ups of every thread of callora-hall while the game waits for a key,
//     with a viewer connected.
// Its own program: build-bench/bench/callora_hall_bench [--keys N] [--idle-seconds S]
#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CalloraScreens.h"
#include "HallTesting.h"

namespace {

using Clock = std::chrono::steady_clock;
using hall_test::EventStream;
using hall_test::Hall;
using hall_test::PtySession;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Every thread's time on a CPU (schedstat, ns) and voluntary switches, summed.
struct Usage {
    double cpuSeconds = 0;
    long wakeUps = 0;
};
Usage usageOf(pid_t pid) {
    Usage usage;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return usage;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream schedstat(task + "/schedstat");
        double ns = 0;
        schedstat >> ns;
        usage.cpuSeconds += ns / 1e9;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) usage.wakeUps += std::stol(line.substr(24));
    }
    closedir(dir);
    return usage;
}

std::string ordinalField(int next) {
    return next < 10 ? " " + std::to_string(next) : std::to_string(next);
}

// One call: the key, and the wait for the whole update. The milliseconds it took.
double timedCall(PtySession& s, int next) {
    const std::string field = ordinalField(next);
    const auto start = Clock::now();
    s.sendKeys("1");
    if (!s.waitFor([&] { return s.textAt(9, 36, 2) == field && s.cursorRow() == 16 && s.cursorCol() == 35; },
                   "the call"))
        return -1;
    return millisSince(start);
}

void newGame(PtySession& s) {
    s.sendKeys("e");
    (void)s.waitForText("PLAY ANOTHER GAME");
    s.sendKeys("y");
    (void)s.waitFor([&] { return s.textAt(9, 29, 9) == "NUMBER  1" && s.cursorRow() == 16; },
                    "a fresh board");
}

int fail(int line) {
    std::fprintf(stderr, "callora_hall_bench: a step failed (line %d)\n", line);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int keys = 600;
    int idleSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keys") == 0) keys = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::atoi(argv[i + 1]);
    }

    // Key to screen, in turns: ten keys through callora-hall, ten with the caller alone, ten through
    // the bare relay (the floor: a second pseudo-terminal and nothing else).
    std::vector<double> direct;
    std::vector<double> through;
    std::vector<double> bare;
    {
        Hall hall;
        PtySession alone(hall_test::callerAtNoon());
        hall_test::LaunchOptions relayed;
        relayed.env = {"TZ=UTC"};
        relayed.binary = CALLORA_BENCH_BARE_RELAY;
        relayed.args = {"/usr/bin/env", std::string("LD_PRELOAD=") + CALLORA_LIBFAKETIME,
                        "FAKETIME=2026-01-01 12:00:00", CALLORA_BINARY};
        PtySession floor(relayed);
        PtySession* sessions[] = {&alone, &hall.terminal(), &floor};
        std::vector<double>* samples[] = {&direct, &through, &bare};
        int next[] = {2, 2, 2};
        for (PtySession* s : sessions)
            if (!e2e::answerToBoard(*s)) return fail(__LINE__);
        while (static_cast<int>(direct.size()) < keys) {
            for (int which = 0; which < 3; ++which) {
                for (int k = 0; k < 10; ++k) {
                    if (next[which] == 76) {
                        newGame(*sessions[which]);
                        next[which] = 2;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // asleep in its key wait
                    const double ms = timedCall(*sessions[which], next[which]++);
                    if (ms < 0) return fail(__LINE__);
                    samples[which]->push_back(ms);
                }
            }
        }
    }

    // A call to 200 viewers.
    std::vector<double> toAll;
    {
        Hall hall;
        if (!e2e::answerToBoard(hall.terminal())) return fail(__LINE__);
        std::vector<std::unique_ptr<EventStream>> viewers;
        viewers.reserve(200);
        for (int i = 0; i < 200; ++i) viewers.push_back(std::make_unique<EventStream>(hall.port()));
        for (auto& v : viewers)
            if (!v->waitForState([](const std::string&) { return true; })) return fail(__LINE__);
        int next = 2;
        for (int round = 0; round < 60; ++round) {
            if (next == 76) {
                newGame(hall.terminal());
                for (auto& v : viewers)
                    if (!v->waitForState(
                            [](const std::string& j) { return j.find("\"calls\":[]") != std::string::npos; }))
                        return fail(__LINE__);
                next = 2;
            }
            std::vector<std::size_t> seen;
            seen.reserve(viewers.size());
            for (auto& v : viewers) seen.push_back(v->states().size());
            const auto start = Clock::now();
            hall.terminal().sendKeys("1");
            // Every stream until each has a new state with one call more.
            const std::string count = std::to_string(next - 1);
            std::size_t waiting = viewers.size();
            std::vector<bool> done(viewers.size(), false);
            double last = 0;
            while (waiting > 0) {
                std::vector<pollfd> fds;
                for (std::size_t i = 0; i < viewers.size(); ++i)
                    if (!done[i]) fds.push_back({viewers[i]->fd(), POLLIN, 0});
                poll(fds.data(), fds.size(), 100);
                for (std::size_t i = 0; i < viewers.size(); ++i) {
                    if (done[i]) continue;
                    viewers[i]->poll();
                    if (viewers[i]->states().size() > seen[i]) {
                        done[i] = true;
                        --waiting;
                        last = millisSince(start);
                    }
                }
                if (millisSince(start) > 5000) return fail(__LINE__);
            }
            toAll.push_back(last);
            ++next;
            (void)hall.terminal().waitForQuiet(std::chrono::milliseconds(5));
        }
    }

    // Idle, with a viewer.
    Usage idle{};
    {
        Hall hall;
        if (!e2e::answerToBoard(hall.terminal())) return fail(__LINE__);
        EventStream viewer(hall.port());
        if (!viewer.waitForState([](const std::string&) { return true; })) return fail(__LINE__);
        hall.terminal().waitForQuiet(std::chrono::milliseconds(200));
        const Usage before = usageOf(hall.terminal().pid());
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const Usage after = usageOf(hall.terminal().pid());
        idle.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
        idle.wakeUps = after.wakeUps - before.wakeUps;
    }

    const double extra = median(through) - median(direct);
    std::printf("| measure | figure | target | |\n|---|---|---|---|\n");
    std::printf("| key to screen, menu key \"1\", the caller alone: median (%zu keys) | %.3f ms | | |\n",
                direct.size(), median(direct));
    std::printf("| key to screen, menu key \"1\", through callora-hall: median (%zu keys) | %.3f ms | | |\n",
                through.size(), median(through));
    std::printf(
        "| key to screen: through callora-hall less the caller alone (medians) | %.3f ms | <= 0.1 ms | %s "
        "|\n",
        extra, extra <= 0.1 ? "met" : "**missed**");
    std::printf("| key to screen, 99th percentile: alone / through callora-hall | %.3f ms / %.3f ms | | |\n",
                percentile(direct, 0.99), percentile(through, 0.99));
    std::printf(
        "| key to screen through a bare relay (poll, read, write; no screen, no server): median (%zu "
        "keys) | %.3f ms | | |\n",
        bare.size(), median(bare));
    std::printf(
        "| key to screen: the bare relay less the caller alone; callora-hall less the bare relay "
        "(medians) | %.3f ms; %.3f ms | | |\n",
        median(bare) - median(direct), median(through) - median(bare));
    std::printf(
        "| a call on all of 200 event streams, the last of them: median (%zu calls) | %.3f ms | | |\n",
        toAll.size(), median(toAll));
    std::printf(
        "| a call on all of 200 event streams, the last of them: slowest call | %.3f ms | < 50 ms | %s |\n",
        percentile(toAll, 1.0), percentile(toAll, 1.0) < 50 ? "met" : "**missed**");
    std::printf(
        "| idle with a viewer, %d s: CPU of all its threads | %.4f %% of one core | 0 (keep-alive lines "
        "apart) | |\n",
        idleSeconds, 100.0 * idle.cpuSeconds / idleSeconds);
    std::printf(
        "| idle with a viewer, %d s: wake-ups of all its threads (a keep-alive line every 15 s) | %ld | | "
        "|\n",
        idleSeconds, idle.wakeUps);
    return 0;
}
