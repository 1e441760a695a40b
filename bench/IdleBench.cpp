// Idle: three programs wait side by side for `--idle-seconds`, one at the notice question, one at
// the board's menu, one in the letter entry of a verification. No key is typed meanwhile, so every
// wake-up counted is the program's own.
#include <map>
#include <thread>

#include "Bench.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

struct IdleFigure {
    std::vector<double> cpuPercent;   // of one core, per run
    std::vector<double> wakeUps;      // voluntary context switches, per run
    std::vector<double> preempted;    // involuntary ones
    std::vector<double> tickSeconds;  // utime + stime, in clock ticks
};

struct IdleSession {
    std::string name;
    std::unique_ptr<PtySession> session;
    ProcessSample before;
};

// The three waiting programs, under the names of `order`.
std::vector<IdleSession> startWaiting(const std::vector<std::string>& order) {
    std::vector<IdleSession> sessions;
    auto notice = launch();
    require(notice->waitFor([&] { return noticeShown(*notice); }, "the notice"), "idle");
    sessions.push_back({order[0], std::move(notice), {}});
    auto menu = launch();
    toBoard(*menu);
    sessions.push_back({order[1], std::move(menu), {}});
    auto entry = launch();
    toBoard(*entry);
    toLetterEntry(*entry);
    sessions.push_back({order[2], std::move(entry), {}});
    return sessions;
}

}  // namespace

void idleBench(const Options& o, Report& report) {
    progress("idle, " + fixed(o.idleSeconds, 0) + " s per run ...");
    std::map<std::string, IdleFigure> figures;
    const std::vector<std::string> order = {"the notice question", "the menu",
                                            "the letter entry (key \"2\")"};
    for (int r = 0; r < o.runs; ++r) {
        std::vector<IdleSession> sessions = startWaiting(order);
        std::this_thread::sleep_for(300ms);  // whatever the last screen set going has settled
        for (auto& is : sessions) is.before = sample(*is.session);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(o.idleSeconds));
        for (auto& is : sessions) {
            const ProcessSample after = sample(*is.session);
            const double elapsed = secondsBetween(t0, Clock::now());
            IdleFigure& fig = figures[is.name];
            fig.cpuPercent.push_back(100 * (after.cpuSeconds - is.before.cpuSeconds) / elapsed);
            fig.wakeUps.push_back(static_cast<double>(after.voluntarySwitches - is.before.voluntarySwitches));
            fig.preempted.push_back(
                static_cast<double>(after.involuntarySwitches - is.before.involuntarySwitches));
            fig.tickSeconds.push_back(after.tickCpuSeconds - is.before.tickCpuSeconds);
        }
    }
    for (const std::string& name : order) {
        const IdleFigure& fig = figures[name];
        report.rows.push_back(targetRow(
            "idle at " + name + ": CPU, % of one core", fig.cpuPercent,
            [](double v) { return fixed(v, 4) + " %"; }, "< 0.5 %", [](double v) { return v < 0.5; }));
        report.rows.push_back(targetRow(
            "idle at " + name + ": wake-ups (voluntary switches) in " + fixed(o.idleSeconds, 0) + " s",
            fig.wakeUps, [](double v) { return fixed(v, 0); }, "0", [](double v) { return v == 0; }));
    }
    double ticks = 0;
    for (const auto& [name, fig] : figures) ticks = std::max(ticks, maxOf(fig.tickSeconds));
    report.notes.push_back(
        "Idle CPU is the time on a CPU from /proc/PID/schedstat (nanoseconds); utime + stime from "
        "/proc/PID/stat over the same waits came to at most " +
        millis(ticks) + ". No key is typed while the program waits, so every wake-up counted is its own.");
}

}  // namespace bench
