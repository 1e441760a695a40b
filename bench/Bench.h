// The measures of the benchmark. Each takes its figures in every one of the runs and adds its rows
// and notes to the report; BenchMain.cpp runs the ones asked for and prints the table.
#pragma once

#include <set>
#include <string>

#include "Driving.h"
#include "Table.h"

namespace bench {

struct Options {
    int runs = 5;
    double idleSeconds = 10;
    int keys = 1000;
    long cards = 100000;
    int launches = 10;  // start-ups per run
    std::set<std::string> only;
    std::string command = "callora_bench";
    std::string samples;  // where given, every key latency (ms) is written to PREFIX-<key>-run<N>.txt
    bool wants(const std::string& part) const { return only.empty() || only.contains(part); }
};

struct Printer;

// StartupBench.cpp: from the fork of the program to the whole notice screen.
void startupBench(const Options& o, Report& report);
// IdleBench.cpp: CPU time and wake-ups while the program waits for a key.
void idleBench(const Options& o, Report& report);
// LatencyBench.cpp: from a key written into the pty to the whole update read back.
void latencyBench(const Features& f, const Options& o, Report& report);
// InstructionsBench.cpp: instructions per key, the caller beside vim, nano, dialog and less.
void instructionsBench(const Features& f, const Options& o, Report& report);
// OutputBench.cpp: the bytes and write calls of an update against the least it could cost.
void outputBench(const Options& o, Report& report);
// WholeRunBench.cpp: every screen once, the peak memory, and the card printing (PrintingBench.cpp).
void wholeRunBench(const Features& f, const Options& o, Printer& printer, Report& report);
// PrintingBench.cpp: card printing into a FIFO drained by cat, against its writes replayed.
void printingFloorBench(const Features& f, const Options& o, Printer& printer, Report& report);
// CardFormatBench.cpp: card rows and pairs formatted in-process.
void inProcessBench(const Options& o, Report& report);

}  // namespace bench
