// Start-up: from just before the fork of the real binary in a fresh 80x25 pty to the whole notice
// screen read back; the median of `--launches` start-ups per run. Beside it, in the same runs, the
// same for `dialog --yesno`, a small C program on the same curses library: the start-up a terminal
// program of this kind can have.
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

// The same for dialog asking its question, to its whole box with both buttons read back.
double measureDialogStartUp() {
    const auto t0 = Clock::now();
    e2e::LaunchOptions options;
    options.binary = "/usr/bin/dialog";
    options.args = {"--yesno", "Do you need instructions?", "7", "40"};
    PtySession s(options);
    require(s.waitFor([&] { return s.screenText().find("< No  >") != std::string::npos; }, "dialog's box"),
            "dialog's start-up");
    return secondsBetween(t0, Clock::now());
}

}  // namespace

void startupBench(const Options& o, Report& report) {
    progress("start-up ...");
    std::vector<std::vector<double>> runs(static_cast<std::size_t>(o.runs));
    std::vector<std::vector<double>> dialogRuns(static_cast<std::size_t>(o.runs));
    for (std::size_t r = 0; r < runs.size(); ++r) {
        // Taken in turns, so both see the machine as it is at the time.
        for (int i = 0; i < o.launches; ++i) {
            runs[r].push_back(measureStartUp());
            dialogRuns[r].push_back(measureDialogStartUp());
        }
    }
    const auto perRun = medians(runs);
    const auto dialogPerRun = medians(dialogRuns);
    report.rows.push_back(targetRow(
        "start-up: exec to the whole notice screen (median of " + std::to_string(o.launches) + " per run)",
        perRun, millis, "< 30 ms", [](double v) { return v < 0.030; }));
    std::vector<double> ratio;
    for (std::size_t r = 0; r < perRun.size(); ++r) ratio.push_back(perRun[r] / dialogPerRun[r]);
    report.rows.push_back(figureRow("start-up of `dialog --yesno` in the same runs", dialogPerRun, millis));
    report.rows.push_back(targetRow(
        "start-up against `dialog --yesno`", ratio, [](double v) { return fixed(v, 2) + "x"; }, "1.0x",
        [](double v) { return v <= 1.0; }));
}

}  // namespace bench
