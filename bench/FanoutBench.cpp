// callora-hall publishing into nginx with nchan, measured in one run:
//   - a call to 2,000 viewers: Redis and two nginx servers running the example site
//     (doc/nginx/callora-hall.conf), 1,000 event-stream viewers on each, callora-hall --publish to
//     the first; from the key "1" written into callora-hall's terminal to the moment the state
//     with that call has arrived on each viewer's stream: the median over every viewer and call,
//     and the slowest;
//   - callora-hall's own cost: CPU time of all its threads per call, and its memory (resident and
//     peak), with a publisher and without, the calls taken in turns.
// Its own program: build-bench/bench/callora_fanout_bench [--calls N]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CalloraScreens.h"
#include "Fanout.h"
#include "HallTesting.h"
#include "Measures.h"

namespace {

using Clock = std::chrono::steady_clock;
using hall_test::Hall;
using hall_test::HallOptions;
using hall_test::PtySession;
using hall_test::Viewers;

double millisBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string ordinalField(int next) {
    return next < 10 ? " " + std::to_string(next) : std::to_string(next);
}

bool waitForCall(PtySession& s, int next) {
    const std::string field = ordinalField(next);
    return s.waitFor([&] { return s.textAt(9, 36, 2) == field && s.cursorRow() == 16; }, "the call");
}

bool newGame(PtySession& s) {
    s.sendKeys("e");
    if (!s.waitForText("PLAY ANOTHER GAME")) return false;
    s.sendKeys("y");
    return s.waitFor([&] { return s.textAt(9, 29, 9) == "NUMBER  1" && s.cursorRow() == 16; },
                     "a fresh board");
}

bool toBoard(Hall& hall) {
    return e2e::answerToBoard(hall.terminal()) &&
           hall.waitForState([](const std::string& j) { return j.find("\"game\":1") != std::string::npos; });
}

int fail(int line) {
    std::fprintf(stderr, "callora_fanout_bench: a step failed (line %d)\n", line);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 60;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));

    hall_test::ScratchDir dir;
    hall_test::Redis redis(dir.path() + "/redis");
    if (!redis.start()) return fail(__LINE__);
    const int hallPort = hall_test::freePort();
    hall_test::Nginx front(dir.path() + "/front", hallPort, redis.port());
    hall_test::Nginx second(dir.path() + "/second", hallPort, redis.port());
    if (!front.start() || !second.start()) return fail(__LINE__);

    // A call to 2,000 viewers on two servers.
    std::vector<double> arrivals;   // every viewer, every call
    std::vector<double> slowestOf;  // the last viewer of each call
    std::vector<double> firstOf;    // the first viewer of each call
    long peakWith = 0;
    long residentWith = 0;
    {
        Viewers viewers({front.viewerPort(), second.viewerPort()}, 1000);
        if (!viewers.waitUntilConnected()) return fail(__LINE__);
        HallOptions options;
        options.listen = "127.0.0.1:" + std::to_string(hallPort);
        options.args = {"--publish", front.publishUrl()};
        Hall hall(options);
        if (!toBoard(hall)) return fail(__LINE__);
        int next = 2;
        for (int k = 0; k < calls; ++k) {
            if (next == 76) {
                if (!newGame(hall.terminal())) return fail(__LINE__);
                next = 2;
            }
            const std::size_t calledBefore = static_cast<std::size_t>(next - 2);
            if (!viewers.waitUntilEach([&](const Viewers::Viewer& v) {
                    return !v.states.empty() &&
                           hall_test::callsOf(v.states.back().data).size() == calledBefore;
                }))
                return fail(__LINE__);
            std::vector<std::size_t> seen;
            for (const Viewers::Viewer& v : viewers.snapshot()) seen.push_back(v.states.size());
            const auto start = Clock::now();
            hall.terminal().sendKeys("1");
            if (!waitForCall(hall.terminal(), next)) return fail(__LINE__);
            if (!viewers.waitUntilEach([&](const Viewers::Viewer& v) {
                    return !v.states.empty() &&
                           hall_test::callsOf(v.states.back().data).size() == calledBefore + 1;
                }))
                return fail(__LINE__);
            double slowest = 0;
            double first = 1e9;
            const auto all = viewers.snapshot();
            for (std::size_t i = 0; i < all.size(); ++i) {
                // The first state with the new call.
                for (std::size_t s = seen[i]; s < all[i].states.size(); ++s) {
                    if (hall_test::callsOf(all[i].states[s].data).size() != calledBefore + 1) continue;
                    const double ms = millisBetween(start, all[i].states[s].at);
                    arrivals.push_back(ms);
                    slowest = std::max(slowest, ms);
                    first = std::min(first, ms);
                    break;
                }
            }
            slowestOf.push_back(slowest);
            firstOf.push_back(first);
            ++next;
        }
        if (const auto sample = bench::sampleProcess(hall.terminal().pid())) {
            peakWith = sample->peakResidentKiB;
            residentWith = sample->residentKiB;
        }
    }

    // callora-hall's own cost with a publisher and without, in turns of ten calls.
    HallOptions publishing;
    publishing.args = {"--publish", front.publishUrl()};
    Hall with(publishing);
    Hall without;
    Hall* halls[] = {&with, &without};
    double cpu[2] = {0, 0};
    int made[2] = {0, 0};
    int next[2] = {2, 2};
    for (Hall* h : halls)
        if (!toBoard(*h)) return fail(__LINE__);
    while (made[0] < calls) {
        for (int which = 0; which < 2; ++which) {
            Hall& h = *halls[which];
            for (int k = 0; k < 10; ++k) {
                if (next[which] == 76) {
                    if (!newGame(h.terminal())) return fail(__LINE__);
                    next[which] = 2;
                }
                (void)h.terminal().waitForQuiet(std::chrono::milliseconds(5));
                const double before = bench::threadsCpuSeconds(h.terminal().pid());
                h.terminal().sendKeys("1");
                if (!waitForCall(h.terminal(), next[which])) return fail(__LINE__);
                // Its state on its own /state: the call has gone through all of callora-hall.
                const std::string count = std::to_string(next[which] - 1);
                if (!h.waitForState([&](const std::string& j) {
                        return static_cast<int>(hall_test::callsOf(j).size()) == next[which] - 1;
                    }))
                    return fail(__LINE__);
                (void)h.terminal().waitForQuiet(std::chrono::milliseconds(20));
                cpu[which] += bench::threadsCpuSeconds(h.terminal().pid()) - before;
                ++made[which];
                ++next[which];
            }
        }
    }
    const auto sampleWith = bench::sampleProcess(with.terminal().pid());
    const auto sampleWithout = bench::sampleProcess(without.terminal().pid());
    if (!sampleWith || !sampleWithout) return fail(__LINE__);

    const bench::Summary reach = bench::summarise(arrivals);
    const bench::Summary lastViewer = bench::summarise(slowestOf);
    const bench::Summary firstViewer = bench::summarise(firstOf);
    const bench::MachineInfo machine = bench::machineInfo();
    std::printf("machine: %u CPUs (%u usable), %s\n\n", machine.onlineCpus, machine.usableCpus,
                machine.cpuModel.c_str());
    std::printf("| measure | figure | target | |\n|---|---|---|---|\n");
    std::printf(
        "| a call on 2,000 viewers across two nginx servers: median of every viewer (%zu calls) | %.2f ms | "
        "| |\n",
        slowestOf.size(), reach.median);
    std::printf("| a call on 2,000 viewers: the first viewer, median of the calls | %.2f ms | | |\n",
                firstViewer.median);
    std::printf("| a call on 2,000 viewers: the last viewer, median of the calls | %.2f ms | | |\n",
                lastViewer.median);
    std::printf(
        "| a call on 2,000 viewers: the last viewer of the slowest call | %.2f ms | <= 50 ms | %s |\n",
        lastViewer.max, lastViewer.max <= 50 ? "met" : "**missed**");
    std::printf(
        "| callora-hall's CPU per call (all threads): without a publisher / with one (%d calls each) | %.3f "
        "ms / "
        "%.3f ms | | |\n",
        made[0], 1000 * cpu[1] / made[1], 1000 * cpu[0] / made[0]);
    std::printf(
        "| callora-hall's memory, resident (peak): without a publisher / with one | %ld (%ld) KiB / %ld "
        "(%ld) "
        "KiB | | |\n",
        sampleWithout->residentKiB, sampleWithout->peakResidentKiB, sampleWith->residentKiB,
        sampleWith->peakResidentKiB);
    std::printf("| callora-hall's memory after the 2,000-viewer run, resident (peak) | %ld (%ld) KiB | | |\n",
                residentWith, peakWith);
    return 0;
}
