// What an update costs on the terminal's line: the bytes and the write calls of the update a key
// causes (a character typed into an entry, menu key "1", the first board), with colour and without,
// against the least any writer could send for the same change of the screen.
#include <fstream>
#include <sstream>

#include "Bench.h"
#include "CalloraScreens.h"

namespace bench {

namespace {

using namespace std::chrono_literals;
using e2e::CellInfo;

void requireQuiet(PtySession& s, const std::string& when) {
    if (!s.waitForQuiet(50ms)) throw BenchError("the terminal did not become quiet " + when);
}

struct Shown {
    std::vector<std::vector<CellInfo>> cells;
    int cursorRow = 0;
    int cursorCol = 0;
    bool cursorVisible = false;
};

Shown shownBy(const PtySession& s) {
    Shown shown;
    for (int row = 1; row <= s.rows(); ++row) {
        auto& cells = shown.cells.emplace_back();
        for (int col = 1; col <= s.cols(); ++col) cells.push_back(s.cell(row, col));
    }
    shown.cursorRow = s.cursorRow();
    shown.cursorCol = s.cursorCol();
    shown.cursorVisible = s.cursorVisible();
    return shown;
}

bool samePen(const CellInfo& a, const CellInfo& b) {
    return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.blink == b.blink && a.reverse == b.reverse;
}

std::size_t digits(int n) {
    return std::to_string(n).size();
}
std::size_t cursorMove(int row, int col) {
    return 4 + digits(row) + digits(col);
}  // ESC [ r ; c H

// The shortest SGR that sets `pen`: "ESC [ 0 ; ... m" when something must be switched off.
std::size_t penChange(const CellInfo& from, const CellInfo& pen) {
    std::vector<std::string> codes;
    const bool off = (from.bold && !pen.bold) || (from.blink && !pen.blink) ||
                     (from.reverse && !pen.reverse) || (from.fg >= 0 && pen.fg < 0) ||
                     (from.bg >= 0 && pen.bg < 0);
    const CellInfo base = off ? CellInfo{} : from;
    if (off) codes.emplace_back("0");
    if (pen.bold && !base.bold) codes.emplace_back("1");
    if (pen.blink && !base.blink) codes.emplace_back("5");
    if (pen.reverse && !base.reverse) codes.emplace_back("7");
    auto colour = [&](int c, int was, int normal, int bright) {
        if (c < 0 || c == was) return;
        codes.push_back(c < 8    ? std::to_string(normal + c)
                        : c < 16 ? std::to_string(bright + c - 8)
                                 : std::to_string(normal + 8) + ";5;" + std::to_string(c));
    };
    colour(pen.fg, base.fg, 30, 90);
    colour(pen.bg, base.bg, 40, 100);
    std::size_t bytes = 3 + (codes.empty() ? 0 : codes.size() - 1);
    for (const auto& c : codes) bytes += c.size();
    return bytes;
}

// What a writer must send to turn `before` into `after` cell by cell: for each run of changed
// cells in a row, a cursor move unless the cursor stands there already, and the cells' UTF-8
// bytes; an SGR wherever the colours change from those of the previous cell written (none for the
// first, whatever the terminal was set to); the cursor's final move and a change of its visibility.
std::size_t changeBytes(const Shown& before, const Shown& after) {
    std::size_t bytes = 0;
    int row = before.cursorRow;
    int col = before.cursorCol;
    const CellInfo* pen = nullptr;
    for (std::size_t r = 0; r < after.cells.size(); ++r) {
        for (std::size_t c = 0; c < after.cells[r].size(); ++c) {
            const CellInfo& now = after.cells[r][c];
            const CellInfo& was = before.cells[r][c];
            if (now.text == was.text && samePen(now, was)) continue;
            const int wantRow = static_cast<int>(r) + 1;
            const int wantCol = static_cast<int>(c) + 1;
            if (wantRow != row || wantCol != col) bytes += cursorMove(wantRow, wantCol);
            if (pen != nullptr && !samePen(*pen, now)) bytes += penChange(*pen, now);
            bytes += now.text.size();
            pen = &now;
            row = wantRow;
            col = wantCol + 1;
        }
    }
    if (after.cursorRow != row || after.cursorCol != col)
        bytes += cursorMove(after.cursorRow, after.cursorCol);
    if (after.cursorVisible != before.cursorVisible) bytes += 6;  // ESC [ ? 2 5 h / l
    return bytes;
}

// The least of the two ways to get there: cell by cell from `before`, or from a cleared terminal
// (ESC [ H ESC [ 2 J, then every cell that is not a blank in the default colours).
std::size_t minimumBytes(const Shown& before, const Shown& after) {
    Shown cleared = before;
    for (auto& row : cleared.cells)
        for (auto& cell : row) cell = CellInfo{};
    cleared.cursorRow = 1;
    cleared.cursorCol = 1;
    return std::min(changeBytes(before, after), 7 + changeBytes(cleared, after));
}

// The write calls the process has made so far (/proc/PID/io).
long writeCalls(const PtySession& s) {
    std::ifstream io("/proc/" + std::to_string(s.pid()) + "/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("syscw:")) return std::stol(line.substr(6));
    throw BenchError("no write count for the program in /proc");
}

struct Cost {
    double bytes = 0;
    double writes = 0;
    double minimum = 0;
};

// The cost of what `keys` make the program draw, once `drawn` holds and the terminal is quiet.
template <typename Pred>
Cost costOf(PtySession& s, std::string_view keys, Pred drawn, const char* what) {
    requireQuiet(s, "before " + std::string(what));
    const Shown before = shownBy(s);
    const std::size_t sent = s.output().size();
    const long calls = writeCalls(s);
    s.sendKeys(keys);
    require(s.waitFor(drawn, what), what);
    requireQuiet(s, std::string("after ") + what);
    Cost cost;
    cost.bytes = static_cast<double>(s.output().size() - sent);
    cost.writes = static_cast<double>(writeCalls(s) - calls);
    cost.minimum = static_cast<double>(minimumBytes(before, shownBy(s)));
    return cost;
}

struct UpdateCosts {
    std::string name;
    std::vector<Cost> perRun;
};

// The three updates, in one run of the program with colour answered `colour`.
std::vector<Cost> costsWith(char colour) {
    auto s = launch();
    std::vector<Cost> costs;
    require(s->waitForText("Do you need instructions?"), "the notice");
    send(*s, "n");
    require(e2e::waitForQuestion(*s, 3, e2e::kGraphicsQuestion), "the graphics question");
    send(*s, "y");
    require(e2e::waitForQuestion(*s, 3, e2e::kColourQuestion), "the colour question");
    send(*s, std::string(1, colour));
    require(e2e::waitForQuestion(*s, 3, e2e::kPrinterQuestion), "the printer question");
    costs.push_back(costOf(
        *s, "y", [&] { return freshBoardShown(*s); }, "the first board"));
    costs.push_back(costOf(
        *s, "1", [&] { return callShown(*s, 2); }, "a call"));
    toLetterEntry(*s);
    costs.push_back(costOf(
        *s, "x", [&] { return s->textAt(23, 3, 1) == "x"; }, "a typed character"));
    return costs;
}

}  // namespace

void outputBench(const Options& o, Report& report) {
    const char* kUpdates[] = {"the first board", "menu key \"1\"", "a typed character"};
    for (const char colour : {'y', 'n'}) {
        std::vector<UpdateCosts> updates(3);
        for (int run = 0; run < o.runs; ++run) {
            progress(std::string("output, ") + (colour == 'y' ? "colour" : "monochrome") + ", run " +
                     std::to_string(run + 1));
            const std::vector<Cost> costs = costsWith(colour);
            for (std::size_t u = 0; u < costs.size(); ++u) updates[u].perRun.push_back(costs[u]);
        }
        for (std::size_t u = 0; u < updates.size(); ++u) {
            std::vector<double> writes;
            std::vector<double> ratio;
            std::ostringstream bytes;
            for (const Cost& c : updates[u].perRun) {
                writes.push_back(c.writes);
                ratio.push_back(c.minimum > 0 ? c.bytes / c.minimum : 1.0);
            }
            const Cost& first = updates[u].perRun.front();
            const std::string what = std::string(kUpdates[u]) + (colour == 'y' ? ", colour" : ", monochrome");
            report.rows.push_back(targetRow(
                "writes per update: " + what, writes, [](double v) { return fixed(v, 0); }, "1",
                [](double v) { return v <= 1.0; }));
            report.rows.push_back(targetRow(
                "bytes against the minimum: " + what + " (" + grouped(first.bytes) + " for " +
                    grouped(first.minimum) + ")",
                ratio, [](double v) { return fixed(v, 2) + "x"; }, "1.1x",
                [](double v) { return v <= 1.1; }));
        }
    }
}

}  // namespace bench
