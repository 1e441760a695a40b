#include "cards/CardSheets.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "board/BoardScreen.h"
#include "cards/CardPair.h"
#include "cp437/Cp437.h"
#include "run/Program.h"

namespace {

// Before every box line: DC2 (normal pitch) and SO (double width for the rest of the line).
constexpr std::string_view kDoubleWidth = "\x12\x0e";
constexpr std::string_view kFormFeed = "\x0c";

// The lines of a pair: frame, heading, the rules between rows, the row formats. In the free row
// "FS" stands where the N columns' middle values would be.
struct CardLayout {
    // Sent again before each card line, because SO holds only to the end of its line; empty means
    // no control bytes are sent.
    std::string_view lineStart;
    std::string_view top;
    std::string_view heading;
    std::string_view headingRule;
    std::string_view row;
    std::string_view freeRow;
    std::string_view rowRule;
    std::string_view bottom;
};

constexpr CardLayout kBoxed{
    kDoubleWidth,
    "    ╔══════════════╗  ╔══════════════╗"_cp,
    "    ║ B  I  N  G  O║  ║ B  I  N  G  O║"_cp,
    "    ╠══╬══╬══╬══╬══╣  ╠══╬══╬══╬══╬══╣"_cp,
    "    ║##│##│##│##│##║  ║##│##│##│##│##║"_cp,
    "    ║##│##│FS│##│##║  ║##│##│FS│##│##║"_cp,
    "    ╠──┼──┼──┼──┼──╣  ╠──┼──┼──┼──┼──╣"_cp,
    "    ╚══╩══╩══╩══╩══╝  ╚══╩══╩══╩══╩══╝"_cp,
};

constexpr CardLayout kPlain{
    "",
    "    ----------------  ----------------",
    "    : B  I  N  G  O:  : B  I  N  G  O:",
    "    :--:--:--:--:--:  :--:--:--:--:--:",
    "    :##:##:##:##:##:  :##:##:##:##:##:",
    "    :##:##:FS:##:##:  :##:##:FS:##:##:",
    "    :--:--:--:--:--:  :--:--:--:--:--:",
    "    ----------------  ----------------",
};

// A box character counts as one byte only once _cp has converted it, so a line left in UTF-8 fails
// here, as does one that would put the two cards out of step.
static_assert([] {
    for (const CardLayout& layout : {kBoxed, kPlain})
        for (std::string_view line : {layout.top, layout.heading, layout.headingRule, layout.row,
                                      layout.freeRow, layout.rowRule, layout.bottom})
            if (line.size() != 38) return false;
    return true;
}());

// Rows count from 1, but columns are indexes into cardPair and count from 0.
constexpr std::size_t kFreeRow = 3;
constexpr std::array<std::size_t, 2> kNColumns{2, 7};  // N1 and N2

// The values of one row line: row `row` (1 to 5) of the ten columns, left to right; the free row
// leaves out N1 and N2.
struct RowValues {
    // A full row fills ten values and the free row eight, matching the number of "##" fields in
    // row and freeRow.
    std::array<double, 10> values{};
    std::size_t count = 0;
    // The view points into this object, so it must not outlive it; rowLine keeps the values in a
    // local for that reason.
    std::span<const double> span() const { return {values.data(), count}; }
};

RowValues rowValues(const CardState& cards, std::size_t row) {
    RowValues line;
    for (std::size_t column = 0; column < cards.cardPair.size(); ++column) {
        if (row == kFreeRow && (column == kNColumns[0] || column == kNColumns[1])) continue;
        line.values[line.count++] = cards.cardPair[column][row - 1];
    }
    return line;
}

void printPair(Program& program, const CardLayout& layout) {
    PrinterPort& printer = program.printer;
    auto line = [&](std::string_view text) {
        if (!layout.lineStart.empty()) printer.printText(layout.lineStart);
        printer.printLine(text);
    };
    auto rowLine = [&](std::size_t row) {
        if (!layout.lineStart.empty()) printer.printText(layout.lineStart);
        const RowValues values = rowValues(program.cards, row);
        printer.printUsing(row == kFreeRow ? layout.freeRow : layout.row, values.span());
    };
    line(layout.top);
    line(layout.heading);
    line(layout.headingRule);
    // The heading rule already stands above row 1, so only rows 2 to 5 get a rule first. A pair is
    // 13 lines, and with the two blank ones 15, so four pairs take 60.
    for (std::size_t row = 1; row <= 5; ++row) {
        if (row > 1) line(layout.rowRule);
        rowLine(row);
    }
    line(layout.bottom);
    printer.printLine();
    printer.printLine();
}

}  // namespace

void printPairBoxed(Program& program) {
    printPair(program, kBoxed);
}
void printPairPlain(Program& program) {
    printPair(program, kPlain);
}

bool countPrintedPair(CardState& cards) {
    // The end is tested as exactly zero, so the count must start positive and even: 6 goes to 4,
    // 2, 0 and gives three pairs.
    cards.cardsLeft -= 2;
    return cards.cardsLeft == 0;
}

Entry printCardSheets(Program& program) {
    // One pair each time the entry is run: it hands control to itself until the run is over, so
    // the run's loop has the moments between pairs (and the depth of control stays the same).
    CardState& cards = program.cards;
    ++cards.pairsOnPage;
    generateCardPair(cards, [&program] { return program.random.nextRandom(); });
    const std::string& answer = program.game.printerAnswer;
    if (answer == "n" || answer == "N")
        printPairPlain(program);
    else
        printPairBoxed(program);
    if (!countPrintedPair(cards)) {
        if (cards.pairsOnPage == 4) {
            program.printer.printLine(kFormFeed);
            cards.pairsOnPage = 0;
        }
        return Entry::PrintCardSheets;
    }
    TextConsole& console = program.console;
    board::printAt(console, {board::kEntryRow, 1}, board::kBlank38);
    board::locate(console, {board::kRuleRow, 1});
    program.printer.printLine(kFormFeed);
    program.printer.endRun();
    return Entry::ShowMenu;
}
