// The benchmark of the real caller: what it costs to wait, to answer a key, to start and to print,
// and how much memory a whole run takes. It drives the Release binary in a pseudo-terminal (read
// back through libvterm), reads /proc for the program's CPU time, wake-ups and memory, drains the
// printer FIFO the benchmark build prints into, and prints one table of medians and spreads.
//
//   callora_bench [--runs N] [--idle-seconds S] [--keys N] [--cards N] [--launches N]
//                 [--only startup,idle,latency,instructions,output,run,printing,inprocess] [--quick]
//                 [--samples PREFIX]
//                 [--command TEXT]
#include <ctime>
#include <iostream>
#include <sstream>

#include "Bench.h"
#include "Printing.h"

namespace bench {
namespace {

[[noreturn]] void usage() {
    std::cerr
        << "usage: callora_bench [--runs N] [--idle-seconds S] [--keys N] [--cards N] [--launches N]\n"
           "                     [--only startup,idle,latency,instructions,output,run,printing,inprocess] "
           "[--quick] [--samples PREFIX]\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--runs")
            o.runs = std::stoi(value());
        else if (arg == "--idle-seconds")
            o.idleSeconds = std::stod(value());
        else if (arg == "--keys")
            o.keys = std::stoi(value());
        else if (arg == "--cards")
            o.cards = std::stol(value());
        else if (arg == "--launches")
            o.launches = std::stoi(value());
        else if (arg == "--command")
            o.command = value();
        else if (arg == "--samples")
            o.samples = value();
        else if (arg == "--only") {
            std::istringstream parts(value());
            for (std::string part; std::getline(parts, part, ',');) o.only.insert(part);
        } else if (arg == "--quick") {
            o.runs = 2;
            o.idleSeconds = 2;
            o.keys = 200;
            o.cards = 2000;
            o.launches = 3;
        } else {
            usage();
        }
    }
    if (o.runs < 1 || o.keys < 1 || o.launches < 1 || o.idleSeconds <= 0 || o.cards < 2 || o.cards % 2 != 0)
        usage();
    return o;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    return text;
}

// The machine, how busy it was, both tables and the notes under them.
void printReport(const Options& o, const Report& report, const MachineInfo& machine,
                 const MachineLoad& before, const MachineLoad& after) {
    const double ticks = after.totalTicks - before.totalTicks;
    std::cout << "Taken " << today() << " with `" << o.command << "`: " << o.runs << " runs, "
              << machine.onlineCpus << " CPUs online (" << machine.usableCpus << " usable), "
              << machine.cpuModel << ", " << machine.kernel << ", build type " << CALLORA_BENCH_BUILD_TYPE
              << ".\n"
              << "While it ran: load average " << fixed(before.loadAverage, 2)
              << " at the start, all CPUs busy "
              << fixed(100 * (after.busyTicks - before.busyTicks) / ticks, 1)
              << " % of the time (this benchmark "
              << "included), " << fixed(100 * (after.stealTicks - before.stealTicks) / ticks, 1)
              << " % stolen by the host.\n\n";
    printTable(report.rows, false);
    std::cout << "\n";
    printTable(report.rows, true);
    if (!report.notes.empty()) {
        std::cout << "\n";
        for (const std::string& n : report.notes) std::cout << "- " << n << "\n";
    }
    std::cout << "- Spread: the lowest and the highest of the " << o.runs << " runs.";
    if (o.wants("latency"))
        std::cout << " Latencies: each run's median and 99th percentile of " << o.keys
                  << " keys, from the write into the pty master to the whole update parsed by libvterm.";
    std::cout << "\n";
}

int run(const Options& o) {
    const MachineInfo machine = machineInfo();
    const MachineLoad loadBefore = machineLoad();
    Printer printer;
    openPrinter(printer, boxedBytes(o.cards));

    progress("which menu keys this build answers ...");
    const Features f = detectFeatures();
    Report report;
    if (o.wants("startup")) startupBench(o, report);
    if (o.wants("idle")) idleBench(o, report);
    if (o.wants("latency")) latencyBench(f, o, report);
    if (o.wants("instructions")) instructionsBench(f, o, report);
    if (o.wants("output")) outputBench(o, report);
    if (o.wants("run")) wholeRunBench(f, o, printer, report);
    if (o.wants("printing")) printingFloorBench(f, o, printer, report);
    if (o.wants("inprocess")) inProcessBench(o, report);

    printer.drain.reset();
    printReport(o, report, machine, loadBefore, machineLoad());
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::watchSessionFailures();
    bench::removeMadeFilesOnSignals();
    try {
        return bench::run(options);
    } catch (const std::exception& e) {
        std::cerr << "callora_bench: " << e.what() << "\n";
        return 1;
    }
}
