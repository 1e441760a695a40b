// The card printing of the benchmark: the printer FIFO of the benchmark build, drained for the whole
// benchmark; the printing run of a whole run read off it; and, into a FIFO of the same kind drained
// the same way, cat sending the same bytes and a replay of the program's writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Driving.h"
#include "Measures.h"
#include "Table.h"

namespace bench {

// The bytes of a printing run of `cards` cards in the box layout.
std::size_t boxedBytes(long cards);

// A file the benchmark made, removed when it is done with it (after a failure too).
class MadeFile {
   public:
    MadeFile();
    explicit MadeFile(const std::string& path);
    ~MadeFile();
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;
    void set(const std::string& path);

   private:
    int slot_;
    std::string path_;
};
// Interrupted (Ctrl-C, SIGTERM, SIGHUP), the benchmark still removes the files it made, then ends by
// the same signal.
void removeMadeFilesOnSignals();

struct Printer {
    std::string fifo = CALLORA_BENCH_PRINTER;
    MadeFile made;                     // the FIFO, where the benchmark made it
    std::unique_ptr<FifoDrain> drain;  // destroyed first; none where printing is not measured
};
// The printer FIFO of the benchmark build, made where it is missing and drained from now on.
void openPrinter(Printer& printer, std::size_t expectedBytes);

struct PrintFigure {
    double programBytesPerSecond = 0;  // first byte to last byte at the FIFO
    double fromEnterBytesPerSecond = 0;
    double seconds = 0;  // first byte to last byte at the FIFO
    std::size_t bytes = 0;
    long writeCalls = 0;    // the program's write system calls from Enter to the menu
    double cpuSeconds = 0;  // the program's CPU time from Enter to the menu
    std::size_t reads = 0;  // the reads of the FIFO's reader that returned bytes
};

// Key "P" at the menu, the count, Enter, and the menu again: the bytes that arrived at the printer,
// checked against the box layout, into `printedBytes`.
PrintFigure printCards(PtySession& s, FifoDrain& drain, long cards, std::string& printedBytes);

// The printing runs of the whole runs, each beside cat sending the same bytes and beside the
// program's writes replayed.
class PrintingFigures {
   public:
    PrintingFigures();
    void add(const PrintFigure& program, const std::string& printedBytes, long cards);
    // Their rows; where no run printed, a row and a note that say why.
    void addRows(const Features& f, long cards, Report& report);

   private:
    std::string catFile_;
    std::string catFifo_;
    MadeFile madeFile_;
    MadeFile madeFifo_;
    std::unique_ptr<FifoDrain> catDrain_;
    std::vector<double> program_, fromEnter_, cat_, ratio_;
    std::vector<double> programPerCard_, replayPerCard_, replayRatio_, writesPerOperation_;
    std::vector<double> programCpuPerCard_, replayCpuPerCard_, programReadsPerWrite_, replayReadsPerWrite_;
};

}  // namespace bench
