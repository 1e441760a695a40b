// What an update costs on the terminal's line: the bytes and the write calls of the update a key
// causes (a character typed into an entry, menu key "1", the first board), with colour and without,
// against the least any writer could send for the same change of the screen.
#include <algorithm>
#include <fstream>
#include <map>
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
    std::vector<bool> doubled;  // double-width rows: half their cells are shown
    int cursorRow = 0;
    int cursorCol = 0;
    bool cursorVisible = false;
};

Shown shownBy(const PtySession& s) {
    Shown shown;
    for (int row = 1; row <= s.rows(); ++row) {
        auto& cells = shown.cells.emplace_back();
        shown.doubled.push_back(s.doubleWidthRow(row));
        const int columns = shown.doubled.back() ? s.cols() / 2 : s.cols();
        for (int col = 1; col <= columns; ++col) cells.push_back(s.cell(row, col));
    }
    shown.cursorRow = s.cursorRow();
    shown.cursorCol = s.cursorCol();
    shown.cursorVisible = s.cursorVisible();
    return shown;
}

bool samePen(const CellInfo& a, const CellInfo& b) {
    return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.blink == b.blink && a.reverse == b.reverse;
}

// Whether two cells look the same: a blank shows its background only.
bool sameLook(const CellInfo& a, const CellInfo& b) {
    if (a.text != b.text) return false;
    if (a.text == " ") return a.bg == b.bg && a.reverse == b.reverse;
    return samePen(a, b);
}

std::size_t digits(int n) {
    return std::to_string(n).size();
}

// A CSI sequence with one number, the number left out where it is 1: ESC [ n letter.
std::size_t csiMove(int n) {
    return n == 1 ? 3 : 3 + digits(n);
}

// The least bytes that take the cursor from (row, col) to (wantRow, wantCol), 1-based: an absolute
// move (ESC [ r ; c H, ESC [ H for the top-left corner), or relative steps from where it stands:
// line feeds or CUD down, CUU up, backspaces or CUB left, CUF right, each after a carriage return
// or not. `known` is false where the terminal's cursor waits to wrap: only an absolute move then.
std::size_t cursorMove(int row, int col, int wantRow, int wantCol, bool known = true) {
    std::size_t best = wantRow == 1 && wantCol == 1 ? 3 : 4 + digits(wantRow) + digits(wantCol);
    if (!known) return best;
    const int down = wantRow - row;
    const std::size_t vertical = down == 0 ? 0
                                 : down > 0
                                     ? std::min<std::size_t>(static_cast<std::size_t>(down), csiMove(down))
                                     : csiMove(-down);
    auto along = [](int from, int to) -> std::size_t {
        if (to == from) return 0;
        if (to > from) return csiMove(to - from);
        return std::min<std::size_t>(static_cast<std::size_t>(from - to), csiMove(from - to));
    };
    best = std::min(best, vertical + along(col, wantCol));
    best = std::min(best, 1 + vertical + along(1, wantCol));  // carriage return first
    return best;
}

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

// What a writer must send to turn `before` into `after` cell by cell: for each changed cell a
// cursor move unless the cursor stands there already (the least of the absolute and the relative
// moves, and along a row of writing the cells on the way again where they have the colours set),
// and the cell's UTF-8 bytes; a row whose width changes its line attribute first
// (ESC # 6 or ESC # 5, at the row's start); an SGR wherever the colours change from those of the
// previous cell written (`pen`, or none for the first, whatever the terminal was set to); the
// cursor's final move and a change of its visibility.
std::size_t changeBytes(const Shown& before, const Shown& after, const CellInfo* pen = nullptr) {
    std::size_t bytes = 0;
    int row = before.cursorRow;
    int col = before.cursorCol;
    bool known = true;
    for (std::size_t r = 0; r < after.cells.size(); ++r) {
        const int wantRow = static_cast<int>(r) + 1;
        if (after.doubled[r] != before.doubled[r]) {
            bytes += cursorMove(row, col, wantRow, 1, known) + 3;
            row = wantRow;
            col = 1;
            known = true;
        }
        const int columns = static_cast<int>(after.cells[r].size());
        for (std::size_t c = 0; c < after.cells[r].size(); ++c) {
            const CellInfo& now = after.cells[r][c];
            // A row made double width keeps the cells of its first half.
            const bool changed = c >= before.cells[r].size() || !sameLook(now, before.cells[r][c]);
            if (!changed) continue;
            const int wantCol = static_cast<int>(c) + 1;
            if (wantRow != row || wantCol != col || !known) {
                std::size_t move = cursorMove(row, col, wantRow, wantCol, known);
                // Or the cells on the way written again as they stand, where they have the colours set.
                if (known && wantRow == row && wantCol > col && pen != nullptr) {
                    std::size_t again = 0;
                    bool samePenAll = true;
                    for (int k = col; k < wantCol && samePenAll; ++k) {
                        const CellInfo& on = after.cells[r][static_cast<std::size_t>(k - 1)];
                        samePenAll = samePen(*pen, on) || (on.text == " " && on.bg == pen->bg && !on.reverse);
                        again += on.text.size();
                    }
                    if (samePenAll) move = std::min(move, again);
                }
                bytes += move;
            }
            if (pen != nullptr && !samePen(*pen, now)) bytes += penChange(*pen, now);
            bytes += now.text.size();
            pen = &now;
            row = wantRow;
            col = wantCol + 1;
            known = col <= columns;
        }
    }
    if (after.cursorRow != row || after.cursorCol != col || !known)
        bytes += cursorMove(row, col, after.cursorRow, after.cursorCol, known);
    if (after.cursorVisible != before.cursorVisible) bytes += 6;  // ESC [ ? 2 5 h / l
    return bytes;
}

// The least of the ways to get there: cell by cell from `before`, or from a terminal cleared
// (ESC [ H ESC [ 2 J) in the default colours or in the background most blanks of `after` have, then
// every cell that does not look like the cleared one.
std::size_t minimumBytes(const Shown& before, const Shown& after) {
    std::size_t best = changeBytes(before, after);
    std::map<int, int> blankBackgrounds;
    for (const auto& row : after.cells)
        for (const auto& cell : row)
            if (cell.text == " " && !cell.reverse) ++blankBackgrounds[cell.bg];
    std::vector<int> backgrounds{-1};
    if (!blankBackgrounds.empty())
        backgrounds.push_back(
            std::max_element(blankBackgrounds.begin(), blankBackgrounds.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; })
                ->first);
    for (const int bg : backgrounds) {
        CellInfo blank{};
        blank.bg = bg;
        Shown cleared = before;
        for (std::size_t r = 0; r < cleared.cells.size(); ++r) {
            cleared.doubled[r] = false;
            cleared.cells[r].assign(cleared.cells[r].size() * (before.doubled[r] ? 2 : 1), blank);
        }
        cleared.cursorRow = 1;
        cleared.cursorCol = 1;
        const std::size_t setPen = bg < 0 ? 0 : penChange(CellInfo{}, blank);
        best = std::min(best, setPen + 7 + changeBytes(cleared, after, &blank));
    }
    return best;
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
    costs.push_back(costOf(
        *s, e2e::key::kBackspace, [&] { return s->textAt(23, 3, 1) == " " && cursorAt(*s, 23, 3); },
        "a backspace"));
    return costs;
}

}  // namespace

void outputBench(const Options& o, Report& report) {
    const char* kUpdates[] = {"the first board", "menu key \"1\"", "a typed character", "a backspace"};
    for (const char colour : {'y', 'n'}) {
        std::vector<UpdateCosts> updates(std::size(kUpdates));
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
                ratio, [](double v) { return fixed(v, 2) + "x"; }, "1.05x",
                [](double v) { return v <= 1.05; }));
        }
    }
}

}  // namespace bench
