// A whole run and its memory: the instructions, the three set-up questions with colour, a game of 75
// calls and one more, a verification, a printing run of `--cards` cards, a second game, the end.
// VmHWM is read at the last end-of-game question, just before the key that ends the run; the run
// must end with exit status 0. A step is left out, and said so, where the menu of the build does not
// answer its key yet.
#include <sys/wait.h>

#include <optional>

#include "Bench.h"
#include "CalloraScreens.h"
#include "Printing.h"

namespace bench {

namespace {

struct WholeRun {
    double peakResidentMiB = 0;
    double residentAtEndMiB = 0;
    std::optional<PrintFigure> print;
    std::string printedBytes;
    std::string path;  // what the run went through
};

// From the notice through both instruction pages and the set-up questions, all answered yes, to the
// board.
void instructionsAndSetUp(PtySession& s) {
    require(s.waitFor([&] { return noticeShown(s); }, "the notice"), "start");
    send(s, "y");
    require(s.waitFor([&] { return s.rowText(23) == kAnyKey; }, "the first instruction page"),
            "instructions");
    send(s, " ");
    require(s.waitFor([&] { return s.rowText(13) == kAnyKey; }, "the second instruction page"), "page 1");
    send(s, " ");
    for (std::string_view question : {e2e::kGraphicsQuestion, e2e::kColourQuestion, e2e::kPrinterQuestion}) {
        require(s.waitFor([&] { return s.rowText(3) == question; }, std::string(question)), "set-up");
        send(s, "y");
    }
    require(s.waitFor([&] { return freshBoardShown(s); }, "the board"), "set-up");
}

// All 75 numbers called, and key "1" once more.
void wholeGame(PtySession& s) {
    for (int ordinal = 2; ordinal <= 76; ++ordinal) {
        send(s, "1");
        require(s.waitFor([&] { return callShown(s, ordinal); }, "a call"), "key 1");
    }
    send(s, "1");
    require(s.waitFor([&] { return s.rowText(23) == kAllCalled; }, "all called"), "key 1");
}

WholeRun wholeRun(const Features& f, Printer& printer, long cards) {
    WholeRun result;
    auto s = launch();
    instructionsAndSetUp(*s);
    result.path = "instructions, set-up with colour";
    if (f.numberCalling) {
        wholeGame(*s);
        result.path += ", 75 calls and one more";
    }
    toLetterEntry(*s);
    finishVerification(*s);
    result.path += ", a verification";
    if (f.cards && printer.drain) {
        result.print = printCards(*s, *printer.drain, cards, result.printedBytes);
        result.path += ", " + grouped(static_cast<double>(cards)) + " cards printed";
    }

    send(*s, "e");
    require(s->waitFor([&] { return playAnotherShown(*s); }, "play another?"), "key e");
    send(*s, "y");
    require(s->waitFor([&] { return freshBoardShown(*s); }, "a fresh board"), "key y");
    send(*s, "e");
    require(s->waitFor([&] { return playAnotherShown(*s); }, "play another?"), "key e");
    const ProcessSample last = sample(*s);
    result.peakResidentMiB = static_cast<double>(last.peakResidentKiB) / 1024;
    result.residentAtEndMiB = static_cast<double>(last.residentKiB) / 1024;
    send(*s, "n");
    const auto status = s->waitExit();
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw BenchError("the run did not end with exit status 0");
    result.path += ", a second game, the end";
    return result;
}

}  // namespace

void wholeRunBench(const Features& f, const Options& o, Printer& printer, Report& report) {
    progress("whole runs" +
             std::string(f.cards && printer.drain
                             ? ", " + grouped(static_cast<double>(o.cards)) + " cards each"
                             : "") +
             " ...");
    std::vector<double> peak;
    std::string path;
    PrintingFigures printing;
    for (int r = 0; r < o.runs; ++r) {
        const WholeRun w = wholeRun(f, printer, o.cards);
        peak.push_back(w.peakResidentMiB);
        path = w.path;
        if (w.print) printing.add(*w.print, w.printedBytes, o.cards);
    }
    report.rows.push_back(targetRow(
        "peak resident memory of a whole run (VmHWM)", peak, [](double v) { return fixed(v, 2) + " MiB"; },
        "< 8 MiB", [](double v) { return v < 8; }));
    report.notes.push_back("The whole run: " + path + ".");
    printing.addRows(f, o.cards, report);
}

}  // namespace bench
