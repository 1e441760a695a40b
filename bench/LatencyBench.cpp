// Key latency: from the write of a key into the pty master to the moment the whole update has been
// read back and parsed by libvterm. Menu key "1" (a number called), a character typed in the
// letter entry and its backspace, and cat in raw mode echoing keys through the same pty, the
// terminal's own round trip. Then the same again with the benchmark and the program held to the
// idlest CPU.
#include <sched.h>

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "Bench.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// Seconds from writing `keys` into the terminal to the screen that `updated` describes read back.
template <typename Pred>
double timeKey(PtySession& s, std::string_view keys, Pred updated, const char* what) {
    std::this_thread::sleep_for(2ms);  // the program is asleep in its key wait when the key comes
    const auto t0 = Clock::now();
    s.sendKeys(keys);
    const auto result = s.waitFor(updated, what);
    const auto t1 = Clock::now();
    require(result, what);
    return secondsBetween(t0, t1);
}

struct LatencySamples {
    std::string name;
    std::vector<double> seconds;
    double cpuPerKey = -1;   // the program's CPU time per key, seconds; -1 where not taken
    double waitPerKey = -1;  // the time per key it was woken but waited for a CPU
    bool headline = true;    // a key the target is about, not one that explains the figures
};

// The program's CPU time and run-queue wait per key over the keys sent since `before` was taken.
void perKey(LatencySamples& l, const PtySession& s, const ProcessSample& before, std::size_t keys) {
    const ProcessSample after = sample(s);
    l.cpuPerKey = (after.cpuSeconds - before.cpuSeconds) / static_cast<double>(keys);
    l.waitPerKey = (after.runQueueSeconds - before.runQueueSeconds) / static_cast<double>(keys);
}

// Key "1" at the menu, game after game; or, where it calls nothing yet, "e" and "y" at the end-of-
// game question, which redraw part of the board and all of it.
std::vector<LatencySamples> menuKeyLatency(const Features& f, int keys) {
    auto s = launch();
    toBoard(*s);
    if (f.numberCalling) {
        LatencySamples one{"menu key \"1\" (a number called)", {}};
        int ordinal = 1;
        double cpu = 0;  // over the calls only, not the new games between them
        double wait = 0;
        ProcessSample before = sample(*s);
        auto count = [&] {
            const ProcessSample now = sample(*s);
            cpu += now.cpuSeconds - before.cpuSeconds;
            wait += now.runQueueSeconds - before.runQueueSeconds;
        };
        while (static_cast<int>(one.seconds.size()) < keys) {
            if (ordinal == 76) {
                count();
                send(*s, "e");
                require(s->waitFor([&] { return playAnotherShown(*s); }, "play another?"), "key e");
                send(*s, "y");
                require(s->waitFor([&] { return freshBoardShown(*s); }, "a fresh board"), "key y");
                ordinal = 1;
                before = sample(*s);
            }
            ++ordinal;
            one.seconds.push_back(timeKey(
                *s, "1", [&] { return callShown(*s, ordinal); }, "the call"));
        }
        count();
        one.cpuPerKey = cpu / static_cast<double>(keys);
        one.waitPerKey = wait / static_cast<double>(keys);
        return {one};
    }
    LatencySamples e{"menu key \"e\" (end-of-game question shown)", {}};
    LatencySamples y{"key \"y\" at that question (fresh board drawn)", {}};
    const ProcessSample before = sample(*s);
    for (int i = 0; i < keys; ++i) {
        e.seconds.push_back(timeKey(
            *s, "e", [&] { return playAnotherShown(*s); }, "play another?"));
        y.seconds.push_back(timeKey(
            *s, "y", [&] { return freshBoardShown(*s); }, "a fresh board"));
    }
    perKey(e, *s, before, 2 * static_cast<std::size_t>(keys));
    return {e, y};
}

// "x" typed into the letter entry on row 23, then a backspace.
std::vector<LatencySamples> lineEntryLatency(int keys) {
    auto s = launch();
    toBoard(*s);
    toLetterEntry(*s);
    LatencySamples typed{"a character typed in the line entry", {}};
    LatencySamples erased{"backspace in the line entry", {}};
    erased.headline = false;
    const ProcessSample before = sample(*s);
    for (int i = 0; i < keys; ++i) {
        typed.seconds.push_back(timeKey(
            *s, "x", [&] { return s->textAt(23, 3, 1) == "x" && cursorAt(*s, 23, 4); }, "the typed x"));
        erased.seconds.push_back(timeKey(
            *s, e2e::key::kBackspace, [&] { return s->textAt(23, 3, 1) == " " && cursorAt(*s, 23, 3); },
            "the x erased"));
    }
    perKey(typed, *s, before, 2 * static_cast<std::size_t>(keys));
    return {typed, erased};
}

// The terminal's own round trip, for comparison: cat in raw mode sends every key straight back.
std::vector<LatencySamples> echoLatency(int keys) {
    e2e::LaunchOptions options;
    options.binary = "/bin/sh";
    options.args = {"-c", "stty raw -echo && printf 'ready\\r\\n' && exec cat"};
    PtySession s(options);
    require(s.waitFor([&] { return s.rowText(1) == "ready" && cursorAt(s, 2, 1); }, "cat"), "cat in the pty");
    // "ready" leaves the cursor at row 2; cat echoes "x" there and backspace takes the cursor back.
    LatencySamples echoed{"cat in raw mode echoing a key (the pty's own round trip)", {}};
    echoed.headline = false;
    const ProcessSample before = sample(s);
    for (int i = 0; i < keys; ++i) {
        echoed.seconds.push_back(timeKey(
            s, "x", [&] { return s.textAt(2, 1, 1) == "x" && cursorAt(s, 2, 2); }, "the echoed x"));
        timeKey(
            s, "\b", [&] { return cursorAt(s, 2, 1); }, "the echoed backspace");
    }
    perKey(echoed, s, before, 2 * static_cast<std::size_t>(keys));
    return {echoed};
}

// A character typed and erased in the programs the caller is compared with (vim, nano, dialog, less).
std::vector<LatencySamples> othersTypingLatency(int keys) {
    std::vector<LatencySamples> all;
    std::vector<Beside> programs = typingPrograms();
    for (std::size_t p = 1; p < programs.size(); ++p) {
        PtySession s(programs[p].options);
        programs[p].toTyping(s);
        LatencySamples typed{"a character typed in " + programs[p].name, typeAndErase(s, keys, true)};
        typed.headline = false;
        programs[p].end(s);
        s.waitExit();
        all.push_back(std::move(typed));
    }
    return all;
}

// A name as a file name part: letters and digits, the rest as single hyphens.
std::string slug(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// Key latency rows: per key kind the median and the 99th percentile of each run, and the
// program's CPU time per key.
std::vector<Row> latencyRows(const Features& f, const Options& o, bool pinned) {
    const std::string suffix = pinned ? " (all on one CPU)" : "";
    std::set<std::string> headline;  // the keys the targets are about: the menu key, a typed character
    std::map<std::string, std::vector<std::vector<double>>> runs;
    std::map<std::string, std::vector<double>> cpu, wait;
    std::vector<std::string> order;
    for (int r = 0; r < o.runs; ++r) {
        std::vector<LatencySamples> all = menuKeyLatency(f, o.keys);
        for (auto& l : lineEntryLatency(o.keys)) all.push_back(std::move(l));
        for (auto& l : echoLatency(o.keys)) all.push_back(std::move(l));
        for (auto& l : othersTypingLatency(std::max(50, o.keys / 4))) all.push_back(std::move(l));
        for (auto& l : all) {
            l.name += suffix;
            if (l.headline) headline.insert(l.name);
            if (!o.samples.empty()) {
                std::ofstream out(o.samples + "-" + slug(l.name) + "-run" + std::to_string(r + 1) + ".txt");
                for (double v : l.seconds) out << v * 1e3 << "\n";
            }
            if (!runs.contains(l.name)) order.push_back(l.name);
            runs[l.name].push_back(std::move(l.seconds));
            if (l.cpuPerKey >= 0) cpu[l.name].push_back(l.cpuPerKey);
            if (l.waitPerKey >= 0) wait[l.name].push_back(l.waitPerKey);
        }
    }
    std::vector<Row> rows;
    // Against the pseudo-terminal's own round trip, measured in the same runs: each run's median
    // over cat's median of that run.
    const std::string cat = "cat in raw mode echoing a key (the pty's own round trip)" + suffix;
    for (const std::string& name : order) {
        if (name == cat || !runs.contains(cat)) continue;
        std::vector<double> ratio;
        const auto own = medians(runs[name]);
        const auto cats = medians(runs[cat]);
        for (std::size_t r = 0; r < own.size() && r < cats.size(); ++r) ratio.push_back(own[r] / cats[r]);
        auto times = [](double v) { return fixed(v, 2) + "x"; };
        if (headline.contains(name) && !pinned)
            rows.push_back(targetRow("key latency against cat, " + name + ": median", ratio, times, "1.1x",
                                     [](double v) { return v <= 1.1; }));
        else
            rows.push_back(figureRow("key latency against cat, " + name + ": median", ratio, times, true));
    }
    for (const std::string& name : order) {
        const bool diagnostic = pinned || !headline.contains(name);
        const auto p99 = p99s(runs[name]);
        rows.push_back(
            figureRow("key latency, " + name + ": median", medians(runs[name]), millis, diagnostic));
        if (diagnostic)
            rows.push_back(figureRow("key latency, " + name + ": 99th percentile", p99, millis, true));
        else
            rows.push_back(targetRow("key latency, " + name + ": 99th percentile", p99, millis, "< 2 ms",
                                     [](double v) { return v < 0.002; }));
        if (cpu.contains(name))
            rows.push_back(figureRow("the program's CPU time per key, " + name, cpu[name], millis, true));
        if (wait.contains(name))
            rows.push_back(
                figureRow("the program's wait for a CPU per key, " + name, wait[name], millis, true));
    }
    return rows;
}

cpu_set_t gAllCpus;

// Keeps this thread, and every process it starts from now on, to the CPU that is idlest now; that
// CPU, or nothing where there is only one.
std::optional<int> oneCpu() {
    if (sched_getaffinity(0, sizeof gAllCpus, &gAllCpus) != 0 || CPU_COUNT(&gAllCpus) < 2)
        return std::nullopt;
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &gAllCpus)) allowed.push_back(cpu);
    const int chosen = quietestCpu(allowed);
    if (chosen < 0) return std::nullopt;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return std::nullopt;
    return chosen;
}

void restoreCpus() {
    sched_setaffinity(0, sizeof gAllCpus, &gAllCpus);
}

}  // namespace

void latencyBench(const Features& f, const Options& o, Report& report) {
    progress("key latency, " + std::to_string(o.keys) + " keys per run ...");
    for (Row& row : latencyRows(f, o, false)) report.rows.push_back(std::move(row));
    if (const auto cpu = oneCpu()) {
        // The same again with the benchmark and the program sharing one CPU: no wake-up has to
        // cross to another CPU, which shows how much of the time is the program's own.
        progress("key latency on CPU " + std::to_string(*cpu) + " only ...");
        for (Row& row : latencyRows(f, o, true)) report.rows.push_back(std::move(row));
        restoreCpus();
    }
    if (!f.numberCalling)
        report.notes.push_back(
            "Key \"1\" calls no number in this build yet: the menu-key figures are \"e\" (the "
            "end-of-game question) and \"y\" (a fresh board) instead.");
}

}  // namespace bench
