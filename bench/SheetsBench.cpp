// Card sheets to PDF: callora-sheets, the real program, turning a printing run of the caller into a
// PDF file, side by side with cups-filters' texttopdf on the same bytes, run directly (the filter
// the spooler runs for text) and through cupsfilter (which adds the start-up of its own), in both
// layouts, and callora-sheets numbering every card into a card store (--cards). The runs of the
// programs take turns, so all see the same load.
//   callora_sheets_bench [--cards N (10000)] [--runs R (5)] [--layout box|plain|both (both)]
//   callora_sheets_bench [--cards N] --write-streams DIR    only writes DIR/box.prn and DIR/plain.prn
// Reports wall and CPU time of each program (fork to end, the start-up and the font lookup
// included), the ratios, the PDF's size and how many write calls it went out in, and the largest
// resident set of callora-sheets for a tenth of the cards and for all of them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Measures.h"
#include "cards/CardSheets.h"
#include "harness/Patterns.h"
#include "support/ProgramHarness.h"

namespace {

// The printer: every byte the caller sends is kept.
struct KeepingPrinter : PrinterDevice {
    std::string bytes;
    int open() override { return 0; }
    int write(std::string_view data) override {
        bytes.append(data);
        return 0;
    }
    void close() override {}
    std::optional<int> status() override { return std::nullopt; }
};

// The bytes of one printing run of `cards` cards, as the caller sends them to the printer.
std::string printingRun(int cards, bool boxed) {
    KeepingPrinter device;
    ProgramHarness h(device);
    h.program.game.printerAnswer = boxed ? "Y" : "N";
    h.random.setState(0x5A0000);
    h.program.cards.cardsLeft = static_cast<CardCount>(cards);
    h.program.cards.pairsOnPage = 0;
    while (printCardSheets(h.program) == Entry::PrintCardSheets) {
    }
    return device.bytes;
}

struct Figures {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user and system
    long maxResidentKiB = 0;
    long long writeCalls = -1;  // syscw of /proc/PID/io, read before the process is reaped
    std::uintmax_t outputBytes = 0;
};

long long writeCallsOf(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscw:") return value;
    return -1;
}

// Runs `argv` with standard input from /dev/null, standard output into `output` and standard
// error into `errors`, and waits for its end.
Figures runProgram(const std::vector<std::string>& argv, const std::string& output,
                   const std::string& errors) {
    std::fflush(nullptr);
    Figures figures;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        bench::execArgv(argv);
    }
    if (child < 0) return figures;
    // Ended but not yet reaped: its /proc entry still holds its I/O counts.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) == 0)
        figures.writeCalls = writeCallsOf(child);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return figures;
    figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    figures.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    figures.maxResidentKiB = usage.ru_maxrss;
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::error_code ignored;
    figures.outputBytes = std::filesystem::file_size(output, ignored);
    return figures;
}

// The pages of a PDF file: its page objects.
int pdfPages(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string pdf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return static_cast<int>(everyMatch(pdf, R"(/Type\s*/Page[^s])").size());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Series {
    std::vector<double> wall, cpu;
    Figures last;
    int failures = 0;
    void add(const Figures& f) {
        if (!f.ok) ++failures;
        wall.push_back(f.wallSeconds);
        cpu.push_back(f.cpuSeconds);
        last = f;
    }
};

std::string spread(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s – %.3f s", *low, *high);
    return text;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    int cards = 10000;
    int runs = 5;
    std::vector<bool> layouts{true, false};
    const char* streamsInto = nullptr;  // only write the streams there, to profile with
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--cards")
            cards = std::max(2, std::atoi(argv[i + 1]) / 2 * 2);
        else if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--layout" && std::strcmp(argv[i + 1], "both") != 0)
            layouts = {std::strcmp(argv[i + 1], "plain") != 0};
        else if (option == "--write-streams")
            streamsInto = argv[i + 1];
    }
    if (streamsInto != nullptr) {
        for (const bool boxed : {true, false})
            std::ofstream(std::string(streamsInto) + (boxed ? "/box.prn" : "/plain.prn"), std::ios::binary)
                << printingRun(cards, boxed);
        return 0;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "callora-sheets-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string sheets = CALLORA_SHEETS_BINARY;
    const std::string texttopdf = "/usr/lib/cups/filter/texttopdf";
    const std::string cupsfilter = "cupsfilter";
    const char* layoutName[] = {"plain", "box"};

    std::printf(
        "Started %s, load average %s; %d runs of %d cards, the programs taking turns.\n\n",
        [] {
            static char text[32];
            const std::time_t now = std::time(nullptr);
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
            return text;
        }(),
        loadAverage().c_str(), runs, cards);
    std::printf(
        "| layout | program | wall, median | spread (min – max) | CPU, median | PDF | pages | "
        "write calls | max RSS |\n|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::string> verdicts;
    for (const bool boxed : layouts) {
        const std::string stream = dir + "/" + layoutName[boxed] + ".prn";
        std::ofstream(stream, std::ios::binary) << printingRun(cards, boxed);
        const std::string ours = dir + "/callora-sheets.pdf";
        // texttopdf as the spooler runs it: job, user, title, copies, options, the file.
        struct Peer {
            std::string name;
            std::vector<std::string> argv;
            std::string pdf;
            Series series{};
        };
        std::vector<Peer> programs{
            {"callora-sheets", {sheets, "--paper", "a4", stream}, ours},
            {"texttopdf", {texttopdf, "1", "callora", "cards", "1", "", stream}, dir + "/texttopdf.pdf"},
            {"cupsfilter",
             {cupsfilter, "-i", "text/plain", "-m", "application/pdf", stream},
             dir + "/cupsfilter.pdf"},
            // Every card numbered and kept: one store for all the runs, as a hall's grows.
            {"callora-sheets --cards",
             {sheets, "--paper", "a4", "--cards", dir + "/cards.sqlite", stream},
             dir + "/numbered.pdf"}};
        std::vector<std::vector<double>> ratios(programs.size());
        for (int run = 0; run < runs; ++run) {
            std::vector<Figures> taken(programs.size());
            // Each run begins with another of the programs.
            for (std::size_t i = 0; i < programs.size(); ++i) {
                const std::size_t p = (i + static_cast<std::size_t>(run)) % programs.size();
                taken[p] =
                    runProgram(programs[p].argv, programs[p].pdf, dir + "/" + programs[p].name + ".err");
            }
            for (std::size_t p = 0; p < programs.size(); ++p) {
                programs[p].series.add(taken[p]);
                ratios[p].push_back(taken[0].wallSeconds / taken[p].wallSeconds);
            }
        }
        for (const Peer& program : programs) {
            const Series& series = program.series;
            std::printf("| %s | %s%s | %.3f s | %s | %.3f s | %ju bytes | %d | %lld | %ld KiB |\n",
                        layoutName[boxed], program.name.c_str(), series.failures > 0 ? " (FAILED)" : "",
                        median(series.wall), spread(series.wall).c_str(), median(series.cpu),
                        series.last.outputBytes, pdfPages(program.pdf), series.last.writeCalls,
                        series.last.maxResidentKiB);
        }
        const auto verdict = [&](std::size_t p, double target) {
            const double ratio = median(programs[0].series.wall) / median(programs[p].series.wall);
            char line[240];
            std::snprintf(line, sizeof line,
                          "%s layout: callora-sheets / %s, wall time: %.2fx (medians); per run %.2fx median, "
                          "%.2fx – %.2fx; target ≤ %.1fx: %s",
                          layoutName[boxed], programs[p].name.c_str(), ratio, median(ratios[p]),
                          *std::min_element(ratios[p].begin(), ratios[p].end()),
                          *std::max_element(ratios[p].begin(), ratios[p].end()), target,
                          ratio <= target ? "met" : "missed");
            verdicts.emplace_back(line);
        };
        verdict(1, 0.8);
        verdict(2, 0.5);
        {
            const double ratio = median(programs[3].series.wall) / median(programs[0].series.wall);
            char line[200];
            std::snprintf(line, sizeof line,
                          "%s layout: callora-sheets --cards / callora-sheets, wall time: %.2fx (medians); "
                          "target ≤ 1.10x: %s",
                          layoutName[boxed], ratio, ratio <= 1.10 ? "met" : "missed");
            verdicts.emplace_back(line);
        }

        if (boxed) {  // memory: a tenth of the cards and all of them
            const std::string fewer = dir + "/fewer.prn";
            std::ofstream(fewer, std::ios::binary) << printingRun(std::max(2, cards / 10 / 2 * 2), boxed);
            const Figures small =
                runProgram({sheets, "--paper", "a4", fewer}, ours, dir + "/callora-sheets.err");
            const Figures large =
                runProgram({sheets, "--paper", "a4", stream}, ours, dir + "/callora-sheets.err");
            char line[200];
            std::snprintf(line, sizeof line,
                          "max RSS of callora-sheets, box layout: %ld KiB for %d cards, %ld KiB for %d (%s)",
                          small.maxResidentKiB, std::max(2, cards / 10 / 2 * 2), large.maxResidentKiB, cards,
                          large.maxResidentKiB - small.maxResidentKiB < 2048 ? "flat" : "grows");
            verdicts.emplace_back(line);
        }
    }
    std::printf("\n");
    for (const std::string& line : verdicts) std::printf("- %s\n", line.c_str());
    std::printf("- Finished with load average %s.\n", loadAverage().c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
