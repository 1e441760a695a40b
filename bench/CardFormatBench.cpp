// In-process (Google Benchmark, `--runs` repetitions of at least 0.5 s): a card pair drawn and
// formatted through the printer port in the box layout, into a device that only counts the bytes;
// the plain layout, the drawing alone and one card row through formatUsing explain it.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "Bench.h"
#include "console/PrintUsing.h"

#if __has_include("cards/CardPair.h")
#define CALLORA_BENCH_HAVE_CARDS 1
#include "cards/CardPair.h"
#include "cards/CardSheets.h"
#include "console/TextConsole.h"
#include "printer/PrinterDevice.h"
#include "printer/PrinterPort.h"
#include "run/Program.h"
#include "services/Clock.h"
#include "services/RandomSource.h"
#endif

namespace bench {
namespace {

struct InProcessFigure {
    std::string name;
    std::vector<double> itemsPerSecond;  // rows or pairs, one figure per repetition
    std::vector<double> bytesPerSecond;
};

// Keeps the rate of every repetition.
class Collector : public benchmark::BenchmarkReporter {
   public:
    std::map<std::string, InProcessFigure> figures;
    std::vector<std::string> order;

    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            if (!figures.contains(name)) order.push_back(name);
            InProcessFigure& figure = figures[name];
            figure.name = name;
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end())
                figure.itemsPerSecond.push_back(it->second.value);
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
                figure.bytesPerSecond.push_back(it->second.value);
        }
    }
};

// One row line of a card pair through its format: ten "##" fields between the box characters.
void formatRow(benchmark::State& state) {
    const std::string_view format = "    :##:##:##:##:##:  :##:##:##:##:##:";
    const std::vector<double> values = {3, 21, 35, 52, 66, 7, 18, 40, 47, 72};
    std::string out;
    std::size_t bytes = 0;
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable of every benchmark
    for (auto _ : state) {
        out.clear();
        formatUsing(format, values, out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

#ifdef CALLORA_BENCH_HAVE_CARDS
namespace {

// A terminal that shows nothing and never has a key: printing reads none.
struct NullTerminal : Terminal {
    void show(const Screen&) override {}
    std::string readKey() override { return {}; }
    void waitForInput() override {}
    void bell() override {}
    void pause(std::chrono::milliseconds) override {}
    void answerSignals() override {}
};

struct NoonClock : ::Clock {  // the program's clock, not the benchmark's
    TimeOfDay now() override { return {12, 0, 0, 0}; }
};

// A printer that takes every byte at once and only counts them.
struct CountingPrinter : PrinterDevice {
    std::size_t bytes = 0;
    int open() override { return 0; }
    int write(std::string_view data) override {
        bytes += data.size();
        benchmark::DoNotOptimize(data.data());
        return 0;
    }
    void close() override {}
    std::optional<int> status() override { return std::nullopt; }
};

// The program's printing parts over the null terminal and the counting printer.
struct PrintingRig {
    NullTerminal terminal;
    NoonClock clock;
    RandomSource random{clock};
    TextConsole console{terminal};
    CountingPrinter device;
    PrinterPort printer{device};
    Program program{console, random, printer};
    RandomDraw draw = [this] { return random.nextRandom(); };
};

template <bool Boxed>
void generateAndFormat(benchmark::State& state) {
    PrintingRig rig;
    rig.random.seedFromClock();
    for (auto _ : state) {
        generateCardPair(rig.program.cards, rig.draw);
        if constexpr (Boxed)
            printPairBoxed(rig.program);
        else
            printPairPlain(rig.program);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(rig.device.bytes));
}

void generateOnly(benchmark::State& state) {
    PrintingRig rig;
    rig.random.seedFromClock();
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable of every benchmark
    for (auto _ : state) {
        generateCardPair(rig.program.cards, rig.draw);
        benchmark::DoNotOptimize(rig.program.cards.cardPair);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

#endif

namespace {

// The registry owns what RegisterBenchmark makes and ClearRegisteredBenchmarks frees it. Called
// through this pointer, which clang's static analyzer does not follow: it would take the object
// handed to the library for a leak.
benchmark::internal::Benchmark* (*gRegister)(const char*,
                                             void (*)(benchmark::State&)) = &benchmark::RegisterBenchmark;

std::vector<InProcessFigure> runCardFormatting(int repetitions, double minSecondsEach) {
    int argc = 1;
    char name[] = "callora_bench";
    char* argv[] = {name, nullptr};
    benchmark::Initialize(&argc, argv);
    std::vector<std::pair<const char*, void (*)(benchmark::State&)>> cases = {
        {"one card row formatted (ten \"##\" fields)", &formatRow},
    };
#ifdef CALLORA_BENCH_HAVE_CARDS
    cases.push_back({"card pair drawn and formatted, box layout", &generateAndFormat<true>});
    cases.push_back({"card pair drawn and formatted, plain layout", &generateAndFormat<false>});
    cases.push_back({"card pair drawn only", &generateOnly});
#endif
    for (const auto& [label, fn] : cases)
        gRegister(label, fn)->Repetitions(repetitions)->MinTime(minSecondsEach);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::ClearRegisteredBenchmarks();
    std::vector<InProcessFigure> result;
    for (const std::string& n : collector.order) result.push_back(collector.figures[n]);
    return result;
}

}  // namespace

void inProcessBench(const Options& o, Report& report) {
    progress("card rows and pairs in-process (Google Benchmark) ...");
    for (const InProcessFigure& fig : runCardFormatting(o.runs, 0.5)) {
        // The card pairs of the box layout are the figure asked for; the rest explain it.
        const bool diagnostic = fig.name.find("box layout") == std::string::npos;
        report.rows.push_back(
            figureRow("in-process: " + fig.name + ", per second", fig.itemsPerSecond, grouped, diagnostic));
        if (!fig.bytesPerSecond.empty())
            report.rows.push_back(figureRow("in-process: " + fig.name + ", bytes formatted",
                                            fig.bytesPerSecond, megabytes, true));
    }
#ifndef CALLORA_BENCH_HAVE_CARDS
    report.rows.push_back(
        {"in-process: card pairs drawn and formatted per second", "pending", "", "", "pending"});
#endif
}

}  // namespace bench
