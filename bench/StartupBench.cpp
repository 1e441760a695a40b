// Start-up: from just before the fork of the real binary in a fresh 80x25 pty to the whole notice
// screen read back; the median of `--launches` start-ups per run.
#include "Bench.h"

namespace bench {

namespace {

// Seconds from starting the program (fork and exec) to the whole notice screen read back.
double measureStartUp() {
    const auto t0 = Clock::now();
    PtySession s;
    require(s.waitFor([&] { return noticeShown(s); }, "the notice screen"), "start-up");
    return secondsBetween(t0, Clock::now());
}

}  // namespace

void startupBench(const Options& o, Report& report) {
    progress("start-up ...");
    std::vector<std::vector<double>> runs(static_cast<std::size_t>(o.runs));
    for (auto& r : runs)
        for (int i = 0; i < o.launches; ++i) r.push_back(measureStartUp());
    const auto perRun = medians(runs);
    report.rows.push_back(targetRow(
        "start-up: exec to the whole notice screen (median of " + std::to_string(o.launches) + " per run)",
        perRun, millis, "< 30 ms", [](double v) { return v < 0.030; }));
}

}  // namespace bench
