// Card sheets to PDF: a printing run of the caller, in the box layout, straight into the renderer,
// as callora-sheets receives it. Reports the time on one core, the PDF's size per page, and the
// largest resident set of a run of 1,000 and of 10,000 cards, each in a process of its own.
//   callora_sheets_bench [--cards N (10000)] [--runs R (5)] [--layout box|plain]
// Run it held to one CPU: taskset -c 0 build-bench/bench/callora_sheets_bench
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "SheetRenderer.h"
#include "cards/CardSheets.h"
#include "support/ProgramHarness.h"

namespace {

// The printer: every byte the caller sends goes to `feed`.
struct ForwardingPrinter : PrinterDevice {
    SheetRenderer* renderer = nullptr;  // nothing: the bytes are only counted
    std::size_t bytes = 0;
    int open() override { return 0; }
    int write(std::string_view data) override {
        bytes += data.size();
        if (renderer != nullptr) renderer->feed(data);
        return 0;
    }
    void close() override {}
    std::optional<int> status() override { return std::nullopt; }
};

struct Outcome {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    int pages = 0;
    std::size_t streamBytes = 0;
    std::size_t pdfBytes = 0;
};

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One printing run of `cards` cards; rendered into PDF when `render`, else only sent.
Outcome printRun(int cards, bool boxed, bool render) {
    ForwardingPrinter device;
    ProgramHarness h(device);
    h.program.game.printerAnswer = boxed ? "Y" : "N";
    h.random.setState(0x5A0000);
    h.program.cards.cardsLeft = static_cast<CardCount>(cards);
    h.program.cards.pairsOnPage = 0;

    Outcome out;
    const double cpuStart = cpuNow();
    const auto wallStart = std::chrono::steady_clock::now();
    SheetRenderer renderer(*paperByName("a4"), [&out](const unsigned char*, std::size_t size) {
        out.pdfBytes += size;
        return true;
    });
    if (render) device.renderer = &renderer;
    printCardSheets(h.program);
    if (render && !renderer.finish()) std::fprintf(stderr, "the PDF could not be finished\n");
    out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    out.cpuSeconds = cpuNow() - cpuStart;
    out.pages = render ? renderer.pages() : 0;
    out.streamBytes = device.bytes;
    return out;
}

struct ProcessFigures {
    long maxResidentKiB = -1;
    double wallSeconds = 0;  // from fork to the end of the process
};

// A fresh process of this program that renders `cards` cards and ends: its largest resident set
// and how long it took, start-up and the font lookup included.
ProcessFigures freshProcess(int cards, bool boxed) {
    std::fflush(nullptr);
    ProcessFigures figures;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const std::string count = std::to_string(cards);
        const char* args[] = {"callora_sheets_bench",  "--rss-of", count.c_str(), "--layout",
                              boxed ? "box" : "plain", nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(args));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return figures;
    figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.maxResidentKiB = usage.ru_maxrss;
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int cards = 10000;
    int runs = 5;
    bool boxed = true;
    int rssOf = 0;  // the child of maxResidentKiB: render this many cards and end
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--cards")
            cards = std::max(2, std::atoi(argv[i + 1]) / 2 * 2);
        else if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--layout")
            boxed = std::strcmp(argv[i + 1], "plain") != 0;
        else if (option == "--rss-of")
            rssOf = std::atoi(argv[i + 1]);
    }
    if (rssOf > 0) {
        printRun(rssOf, boxed, true);
        return 0;
    }
    const char* layout = boxed ? "box" : "plain";

    std::vector<double> wall, cpu, sendOnly;
    Outcome last;
    for (int run = 0; run < runs; ++run) {
        sendOnly.push_back(printRun(cards, boxed, false).cpuSeconds);
        last = printRun(cards, boxed, true);
        wall.push_back(last.wallSeconds);
        cpu.push_back(last.cpuSeconds);
    }
    const auto [fastest, slowest] = std::minmax_element(wall.begin(), wall.end());
    const double perPage = static_cast<double>(last.pdfBytes) / last.pages;
    const int fewer = cards / 10 / 2 * 2;
    const ProcessFigures small = freshProcess(fewer, boxed);
    const ProcessFigures large = freshProcess(cards, boxed);
    const bool flat = small.maxResidentKiB > 0 && large.maxResidentKiB - small.maxResidentKiB < 2048;

    std::printf("%d cards, %s layout, A4: %d pages, %zu stream bytes, %zu PDF bytes; %d runs\n\n", cards,
                layout, last.pages, last.streamBytes, last.pdfBytes, runs);
    std::printf("| measure | median | spread (min – max) | target | |\n|---|---|---|---|---|\n");
    std::printf("| %d cards (%s layout) into PDF, wall time | %.3f s | %.3f s – %.3f s | < 2 s | %s |\n",
                cards, layout, median(wall), *fastest, *slowest, median(wall) < 2 ? "met" : "missed");
    std::printf("| the same, CPU time | %.3f s | | | |\n", median(cpu));
    std::printf("| the same stream sent without rendering, CPU time | %.3f s | | | |\n", median(sendOnly));
    std::printf("| a fresh process rendering %d cards, start to end | %.3f s | | < 2 s | %s |\n", cards,
                large.wallSeconds, large.wallSeconds > 0 && large.wallSeconds < 2 ? "met" : "missed");
    std::printf("| PDF size per page | %.0f bytes (%.1f KiB) | | < 16 KiB | %s |\n", perPage, perPage / 1024,
                perPage < 16 * 1024 ? "met" : "missed");
    std::printf("| max RSS, %d cards (%d pages) | %ld KiB | | | |\n", fewer, (fewer / 2 + 3) / 4,
                small.maxResidentKiB);
    std::printf("| max RSS, %d cards (%d pages) | %ld KiB | | flat | %s |\n", cards, last.pages,
                large.maxResidentKiB, flat ? "met" : "missed");
    return 0;
}
