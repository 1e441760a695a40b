// Instructions per key: the program's own user-space instructions (perf stat -e instructions:u, the
// whole program run under perf), for a character typed and erased at the cursor, in the caller
// (its letter entry), vim, nano and dialog, and for the caller's menu key "1". Each figure comes
// from two runs of the program that differ only in the number of keys typed, so that its start,
// set-up and end cancel out.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Bench.h"

namespace bench {

namespace {

// The instructions perf counted in the program of `session`, once it has ended.
double countedBy(const std::string& path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.find("instructions") == std::string::npos) continue;
        const std::string count = line.substr(0, line.find(','));
        if (count.empty() || count.front() < '0' || count.front() > '9')
            throw BenchError("perf could not count instructions: " + line);
        return std::stod(count);
    }
    throw BenchError("perf wrote no instruction count into " + path);
}

// Runs the program under perf, `walk` from its start to its end; its instructions.
template <typename Walk>
double instructionsOf(e2e::LaunchOptions options, Walk walk) {
    char path[] = "/tmp/callora-bench-perf-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw BenchError("no file for perf's count");
    close(fd);
    options.wrapper = {"perf", "stat", "-x,", "-o", path, "-e", "instructions:u", "--"};
    {
        PtySession s(options);
        walk(s);
        if (!s.waitExit()) throw BenchError("the program did not end under perf");
    }
    const double count = countedBy(path);
    std::remove(path);
    return count;
}

// Instructions per key of a character typed and erased, from `few` and `few + more` pairs.
double typingCost(const Beside& p, int few, int more) {
    auto run = [&](int pairs) {
        return instructionsOf(p.options, [&](PtySession& s) {
            p.toTyping(s);
            typeAndErase(s, pairs, false);
            p.end(s);
        });
    };
    const double a = run(few);
    const double b = run(few + more);
    return (b - a) / (2.0 * more);
}

// Instructions per key "1" at the menu, from `few` and `few + more` calls in one game.
double callCost(int few, int more) {
    auto run = [&](int calls) {
        return instructionsOf(e2e::LaunchOptions{}, [&](PtySession& s) {
            toBoard(s);
            for (int ordinal = 2; ordinal <= calls + 1; ++ordinal) {
                send(s, "1");
                require(s.waitFor([&] { return callShown(s, ordinal); }, "a call"), "key 1");
            }
            s.sendSignal(SIGINT);
        });
    };
    const double a = run(few);
    const double b = run(few + more);
    return (b - a) / more;
}

bool perfCounts() {
    return std::system("perf stat -x, -e instructions:u -o /dev/null true >/dev/null 2>&1") == 0;
}

}  // namespace

void instructionsBench(const Features& f, const Options& o, Report& report) {
    if (!perfCounts()) {
        report.notes.push_back(
            "Instructions per key: perf cannot count instructions here (`perf stat -e "
            "instructions:u true` fails), so they are not in the table.");
        return;
    }
    const int more = std::max(20, o.keys / 4);
    std::vector<Beside> programs = typingPrograms();
    std::vector<std::vector<double>> perProgram(programs.size());
    std::vector<double> calls;
    for (int r = 0; r < o.runs; ++r) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            progress("instructions per key, " + programs[p].name + ", run " + std::to_string(r + 1));
            perProgram[p].push_back(typingCost(programs[p], 10, more));
        }
        if (f.numberCalling) {
            progress("instructions per key, menu key \"1\", run " + std::to_string(r + 1));
            calls.push_back(callCost(5, 60));
        }
    }
    auto count = [](double v) { return grouped(v); };
    // The leaner of the two vims is the one to beat.
    const double vim = std::min(summarise(perProgram[1]).median, summarise(perProgram[2]).median);
    report.rows.push_back(targetRow("instructions per key, a character typed and erased: the caller",
                                    perProgram[0], count, "< vim (" + grouped(vim) + ")",
                                    [&](double v) { return v < vim; }));
    for (std::size_t p = 1; p < programs.size(); ++p)
        report.rows.push_back(figureRow(
            "instructions per key, a character typed and erased: " + programs[p].name, perProgram[p], count));
    if (f.numberCalling)
        report.rows.push_back(
            figureRow("instructions per key, menu key \"1\" (a number called)", calls, count));
    report.notes.push_back(
        "Instructions per key: user-space instructions of the program alone (`perf stat -e instructions:u` "
        "around the whole program), the difference between a run with 10 pairs of keys and one with " +
        std::to_string(10 + more) +
        ", divided by the keys between; vim is `vim --clean -n` (its defaults) and `vim -u NONE -i NONE -n` "
        "in "
        "insert mode, nano `nano "
        "--ignorercfiles`, dialog `dialog --inputbox`.");
}

}  // namespace bench
