// Start-up: from just before the fork of the real binary in a fresh 80x25 pty to the whole notice
// screen read back; the median of `--launches` start-ups per run. Beside it, in the same runs, the
// same for `dialog --yesno`, a small C program on the same curses library: the start-up a terminal
// program of this kind can have; and nano and less. The peak memory of each at that first screen.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "Bench.h"

namespace bench {

namespace {

struct Started {
    double seconds = 0;
    double peakResidentMiB = 0;  // VmHWM with the first screen shown
};

// Seconds from starting the program (fork and exec) to the screen `shown` describes read back, and
// its peak memory then.
template <typename Shown>
Started measure(const e2e::LaunchOptions& options, Shown shown, const std::string& what) {
    const auto t0 = Clock::now();
    PtySession s(options);
    require(s.waitFor([&] { return shown(s); }, what), what);
    Started started{secondsBetween(t0, Clock::now()), 0};
    started.peakResidentMiB = static_cast<double>(sample(s).peakResidentKiB) / 1024;
    return started;
}

struct Program {
    std::string name;
    e2e::LaunchOptions options;
    std::function<bool(const PtySession&)> shown;
};

// The caller to its whole notice screen, and beside it the first screens of dialog --yesno (its
// whole box with both buttons), nano (its help lines) and less on a file (its first page and its
// prompt).
std::vector<Program> programs() {
    std::vector<Program> all;
    all.push_back({"the caller", e2e::LaunchOptions{}, [](const PtySession& s) { return noticeShown(s); }});
    e2e::LaunchOptions dialog;
    dialog.binary = "/usr/bin/dialog";
    dialog.args = {"--yesno", "Do you need instructions?", "7", "40"};
    all.push_back({"`dialog --yesno`", dialog,
                   [](const PtySession& s) { return s.screenText().find("< No  >") != std::string::npos; }});
    e2e::LaunchOptions nano;
    nano.binary = "/usr/bin/nano";
    nano.args = {"--ignorercfiles"};
    all.push_back({"`nano`", nano, [](const PtySession& s) {
                       const std::string text = s.screenText();
                       return text.find("^X") != std::string::npos && text.find("^G") != std::string::npos &&
                              cursorAt(s, 2, 1);
                   }});
    e2e::LaunchOptions less;
    less.binary = "/usr/bin/less";
    less.args = {"/usr/share/common-licenses/GPL-3"};
    all.push_back({"`less` on a file", less, [](const PtySession& s) {
                       return s.rowText(1).find("GNU GENERAL PUBLIC LICENSE") != std::string::npos &&
                              !s.rowText(s.rows()).empty() && s.cursorRow() == s.rows();
                   }});
    return all;
}

// The symbol relocations the dynamic loader reports for `command` (LD_DEBUG=statistics), or nothing
// where it reports none.
std::optional<double> loaderRelocations(const std::string& command) {
    FILE* out = popen(("LD_DEBUG=statistics " + command + " 2>&1 >/dev/null").c_str(), "r");
    if (out == nullptr) return std::nullopt;
    std::optional<double> count;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        const std::string_view text(line);
        const std::string_view key = "number of relocations:";
        const std::size_t at = text.find(key);
        // "final number of relocations" comes later and counts those of dlopen too; the first is
        // the start's.
        if (at == std::string_view::npos || count || text.find("final") != std::string_view::npos) continue;
        count = std::strtod(line + at + key.size(), nullptr);
    }
    pclose(out);
    return count;
}

}  // namespace

void startupBench(const Options& o, Report& report) {
    progress("start-up ...");
    const std::vector<Program> all = programs();
    std::vector<std::vector<std::vector<double>>> seconds(
        all.size(), std::vector<std::vector<double>>(static_cast<std::size_t>(o.runs)));
    std::vector<std::vector<double>> memory(all.size());
    for (int r = 0; r < o.runs; ++r) {
        // Taken in turns, so all see the machine as it is at the time.
        for (int i = 0; i < o.launches; ++i) {
            for (std::size_t p = 0; p < all.size(); ++p) {
                const Started started =
                    measure(all[p].options, all[p].shown, all[p].name + "'s first screen");
                seconds[p][static_cast<std::size_t>(r)].push_back(started.seconds);
                if (i == 0) memory[p].push_back(started.peakResidentMiB);
            }
        }
    }
    std::vector<std::vector<double>> perRun;
    perRun.reserve(seconds.size());
    for (const auto& runs : seconds) perRun.push_back(medians(runs));
    report.rows.push_back(targetRow(
        "start-up: exec to the whole notice screen (median of " + std::to_string(o.launches) + " per run)",
        perRun[0], millis, "< 30 ms", [](double v) { return v < 0.030; }));
    for (std::size_t p = 1; p < all.size(); ++p)
        report.rows.push_back(
            figureRow("start-up of " + all[p].name + " in the same runs", perRun[p], millis));
    std::vector<double> ratio;
    for (std::size_t r = 0; r < perRun[0].size(); ++r) ratio.push_back(perRun[0][r] / perRun[1][r]);
    report.rows.push_back(targetRow(
        "start-up against `dialog --yesno`", ratio, [](double v) { return fixed(v, 2) + "x"; }, "1.0x",
        [](double v) { return v <= 1.0; }));
    std::vector<double> againstLess;
    for (std::size_t r = 0; r < perRun[0].size(); ++r) againstLess.push_back(perRun[0][r] / perRun[3][r]);
    report.rows.push_back(targetRow(
        "start-up against `less` on a file", againstLess, [](double v) { return fixed(v, 2) + "x"; }, "1.15x",
        [](double v) { return v <= 1.15; }));
    // What the dynamic loader does before each program's main(), counted by the loader itself.
    for (const auto& [name, command] :
         {std::pair{std::string("the caller"), e2e::calloraBinary() + " --version"},
          std::pair{std::string("`dialog`"), std::string("/usr/bin/dialog --version")},
          std::pair{std::string("`less`"), std::string("/usr/bin/less --version")}}) {
        const std::optional<double> count = loaderRelocations(command);
        report.rows.push_back({"symbol relocations the loader does at start: " + name,
                               count ? grouped(*count) : "not counted here", "", "", "", true});
    }
    auto mib = [](double v) { return fixed(v, 2) + " MiB"; };
    report.rows.push_back(
        figureRow("peak resident memory (VmHWM) at the first screen: the caller", memory[0], mib));
    for (std::size_t p = 1; p < all.size(); ++p)
        report.rows.push_back(
            figureRow("peak resident memory (VmHWM) at the first screen: " + all[p].name, memory[p], mib));
}

}  // namespace bench
