// Instructions per key: the program's own user-space instructions, for a character typed and erased
// at the cursor, in the caller (its letter entry), vim, nano, dialog and less (its search prompt),
// and for the caller's menu key "1". They are counted by perf (`perf stat -e instructions:u`, the
// whole program run under perf) where the machine has the counters, and otherwise by callgrind
// (valgrind's instruction count of the whole program, named as such in the table); where neither
// counts, the rows say "not counted here". Each figure comes from two runs of the program that differ
// only in the number of keys typed, so that its start, set-up and end cancel out.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "Bench.h"

namespace bench {

namespace {

// What counts the instructions here.
enum class Counter { perf, callgrind, none };

// The instructions perf wrote into `path` (its -x, output), or nothing where it counted none: perf
// ends with status 0 where the event is "<not supported>" or "<not counted>".
std::optional<double> perfCount(const std::string& path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.find("instructions") == std::string::npos) continue;
        const std::string count = line.substr(0, line.find(','));
        if (count.empty() || count.front() < '0' || count.front() > '9') return std::nullopt;
        return std::stod(count);
    }
    return std::nullopt;
}

// The instructions callgrind wrote into `path`: its "totals:" line (the first event, Ir).
std::optional<double> callgrindCount(const std::string& path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        for (const std::string key : {"totals:", "summary:"}) {
            if (line.rfind(key, 0) != 0) continue;
            const std::string count = line.substr(key.size());
            const std::size_t digit = count.find_first_of("0123456789");
            if (digit == std::string::npos) return std::nullopt;
            return std::stod(count.substr(digit));
        }
    }
    return std::nullopt;
}

std::vector<std::string> wrapperFor(Counter counter, const std::string& path) {
    if (counter == Counter::perf) return {"perf", "stat", "-x,", "-o", path, "-e", "instructions:u", "--"};
    return {"valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + path, "--log-file=/dev/null"};
}

std::optional<double> countIn(Counter counter, const std::string& path) {
    return counter == Counter::perf ? perfCount(path) : callgrindCount(path);
}

// A temporary file for a count; removed by the caller.
std::string countFile() {
    char path[] = "/tmp/callora-bench-count-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw BenchError("no file for the instruction count");
    close(fd);
    return path;
}

// Whether `counter` counts the instructions of `true` here: its output read, not only its status.
bool counts(Counter counter) {
    const std::string path = countFile();
    std::string command;
    for (const std::string& word : wrapperFor(counter, path)) command += "'" + word + "' ";
    command += "/bin/true >/dev/null 2>&1";
    const bool ran = std::system(command.c_str()) == 0;
    const std::optional<double> count = ran ? countIn(counter, path) : std::nullopt;
    std::remove(path.c_str());
    return count && *count > 0;
}

Counter counterHere() {
    if (counts(Counter::perf)) return Counter::perf;
    if (counts(Counter::callgrind)) return Counter::callgrind;
    return Counter::none;
}

// Runs the program under `counter`, `walk` from its start to its end; its instructions.
template <typename Walk>
double instructionsOf(Counter counter, e2e::LaunchOptions options, Walk walk) {
    const std::string path = countFile();
    options.wrapper = wrapperFor(counter, path);
    {
        PtySession s(options);
        walk(s);
        if (!s.waitExit()) throw BenchError("the program did not end under the instruction counter");
    }
    const std::optional<double> count = countIn(counter, path);
    std::remove(path.c_str());
    if (!count) throw BenchError("no instruction count in " + path);
    return *count;
}

// Instructions per key of a character typed and erased, from `few` and `few + more` pairs.
double typingCost(Counter counter, const Beside& p, int few, int more) {
    auto run = [&](int pairs) {
        return instructionsOf(counter, p.options, [&](PtySession& s) {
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
double callCost(Counter counter, int few, int more) {
    auto run = [&](int calls) {
        return instructionsOf(counter, e2e::LaunchOptions{}, [&](PtySession& s) {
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

}  // namespace

void instructionsBench(const Features& f, const Options& o, Report& report) {
    progress("instructions per key: what counts them here ...");
    const Counter counter = counterHere();
    std::vector<Beside> programs = typingPrograms();
    const std::string typed = "instructions per key, a character typed and erased: ";
    const std::string call = "instructions per key, menu key \"1\" (a number called)";
    if (counter == Counter::none) {
        // Every row stays in the table, so that a reader sees what was not measured, and why.
        for (const Beside& p : programs)
            report.rows.push_back({typed + p.name, "not counted here", "", "", ""});
        if (f.numberCalling) report.rows.push_back({call, "not counted here", "", "", ""});
        report.notes.push_back(
            "Instructions per key: not counted here. perf counts no instructions on this machine (`perf "
            "stat -e instructions:u true` reports the event as not supported or not counted) and "
            "valgrind's callgrind is not installed.");
        return;
    }
    const std::string by = counter == Counter::perf ? " (perf)" : " (callgrind)";
    const int more = std::max(20, o.keys / 4);
    // Callgrind counts the same instructions in every run of the same walk; three runs show that.
    const int runs = counter == Counter::perf ? o.runs : std::min(o.runs, 3);
    std::vector<std::vector<double>> perProgram(programs.size());
    std::vector<double> calls;
    for (int r = 0; r < runs; ++r) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            progress("instructions per key" + by + ", " + programs[p].name + ", run " +
                     std::to_string(r + 1));
            perProgram[p].push_back(typingCost(counter, programs[p], 10, more));
        }
        if (f.numberCalling) {
            progress("instructions per key" + by + ", menu key \"1\", run " + std::to_string(r + 1));
            calls.push_back(callCost(counter, 5, 60));
        }
    }
    auto count = [](double v) { return grouped(v); };
    // less at its search prompt is the leanest of the programs a character is typed into.
    const auto less =
        std::find_if(programs.begin(), programs.end(), [](const Beside& p) { return p.name == "less"; });
    const double lessCost = summarise(perProgram[static_cast<std::size_t>(less - programs.begin())]).median;
    report.rows.push_back(targetRow(typed + "the caller" + by, perProgram[0], count,
                                    "<= less (" + grouped(lessCost) + ")",
                                    [&](double v) { return v <= lessCost; }));
    for (std::size_t p = 1; p < programs.size(); ++p)
        report.rows.push_back(
            figureRow(std::string(typed).append(programs[p].name).append(by), perProgram[p], count));
    if (f.numberCalling) report.rows.push_back(figureRow(call + by, calls, count));
    const std::string how =
        counter == Counter::perf
            ? "user-space instructions of the program alone (`perf stat -e instructions:u` around the whole "
              "program)"
            : "the instructions callgrind counts in the program (`valgrind --tool=callgrind` around the "
              "whole program, its \"totals\" line; perf counts none on this machine), " +
                  std::to_string(runs) + " runs";
    report.notes.push_back(
        "Instructions per key: " + how +
        ", the difference between a run with 10 pairs of keys and one with " + std::to_string(10 + more) +
        ", divided by the keys between; vim is `vim --clean -n` (its defaults) and `vim -u "
        "NONE -i NONE -n` in insert mode, nano `nano --ignorercfiles`, dialog `dialog "
        "--inputbox`, less `less` on a file at its search prompt (\"/\").");
}

}  // namespace bench
