// Arbitrary bytes as the keys of a whole run: the real flow from the notice to the end, the screen
// model and line entry, with a clock and a printer of the fuzzer's own. After every key the board,
// the panel, the calls and the depth of control must be as a run can leave them; at every wait for
// a menu key the whole board stands on its own rows and brackets exactly the called numbers, and
// below it stand the two rows of the key legend and nothing else (but the message that all numbers
// have been called), across the whole width.
//
// Input: bytes 0 to 3 set the time of day the random source is seeded from; every further byte is
// one key, except that byte 0 and the byte after it are one extended key (0, scan code).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/TextConsole.h"
#include "cp437/Cp437.h"
#include "flow/ProgramLoop.h"
#include "printer/PrinterDevice.h"
#include "printer/PrinterPort.h"
#include "services/Clock.h"
#include "services/RandomSource.h"
#include "support/BoardCheck.h"
#include "support/ScriptedTerminal.h"

namespace {

constexpr std::size_t kClockBytes = 4;
constexpr std::size_t kMaxKeys = 4096;
// A card count of any size is accepted; a run stops once it has printed this much (about 25 pairs).
constexpr std::size_t kPrintLimit = 16 * 1024;
// How far the stack may stand from where it stood at the first key wait. Every wait of the program
// is a few calls below the loop that runs the entries; a nested entry would pass this at once.
constexpr std::ptrdiff_t kStackSlack = 4096;

[[noreturn]] void fail(const char* invariant, int row = 0, int col = 0) {
    std::fprintf(stderr, "invariant broken: %s (row %d, column %d)\n", invariant, row, col);
    std::abort();
}

void check(bool holds, const char* invariant, int row = 0, int col = 0) {
    if (!holds) fail(invariant, row, col);
}

struct ScriptedClock : Clock {
    TimeOfDay time;
    TimeOfDay now() override { return time; }
};

// Thrown by the printer once a run has printed its fill.
struct PrintLimitReached {};

// A printer that takes every byte and never fails, until the run has printed kPrintLimit bytes.
class CappedPrinter : public PrinterDevice {
   public:
    int open() override { return 0; }
    int write(std::string_view bytes) override {
        taken_ += bytes.size();
        if (taken_ > kPrintLimit) throw PrintLimitReached{};
        return 0;
    }
    void close() override {}
    std::optional<int> status() override { return std::nullopt; }

   private:
    std::size_t taken_ = 0;
};

// The board's frame rows and the bottom row, which together say the board stands unscrolled.
constexpr std::string_view kBoardTop = "╔════════════════════════╗              "_cp;
constexpr std::string_view kBoardHeading = "║  B    I    N    G    O ║              "_cp;
constexpr std::string_view kBoardRule = "╠════╬════╬════╬════╬════╣              "_cp;
constexpr std::string_view kBoardBottom = "╚════╩════╩════╩════╩════╝              "_cp;

// The characters of row `row` from column `col`, read straight from the cells.
bool rowHolds(const Screen& s, int row, int col, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (s.at(row, col + static_cast<int>(i)).ch != static_cast<unsigned char>(text[i])) return false;
    return true;
}

std::string cells(const Screen& s, int row, int col, int length) {
    std::string text;
    for (int c = col; c < col + length; ++c) text += static_cast<char>(s.at(row, c).ch);
    return text;
}

// A whole number from first to last as a "##" field shows it.
bool isTwoDigitField(std::string_view field, int first, int last) {
    if (field.size() != 2 || field[1] < '0' || field[1] > '9') return false;
    if (field[0] != ' ' && (field[0] < '1' || field[0] > '9')) return false;
    const int value = (field[0] == ' ' ? 0 : field[0] - '0') * 10 + (field[1] - '0');
    return value >= first && value <= last;
}

bool isLetterField(std::string_view field) {
    static constexpr std::string_view kAllowed = "X-bBiInNgGoO";
    return field.size() == 1 && kAllowed.find(field[0]) != std::string_view::npos;
}

// Rows 21 to 25 at a menu wait: the key legend, the entry row blank or telling that every number
// has been called, and blank rows; every row blank beyond its text across the whole width.
constexpr std::string_view kLegendTop = "  1 = Pick Number   2 = Verify Winner";
constexpr std::string_view kLegendBottom = "  E = End Game      P = Print Cards";
constexpr std::string_view kAllCalled = "ALL NUMBERS HAVE BEEN CALLED";

// Whether row `row` holds `text` from column 1 and blanks after it, to the screen's width.
bool rowReads(const Screen& s, int row, std::string_view text) {
    if (!rowHolds(s, row, 1, text)) return false;
    for (int col = static_cast<int>(text.size()) + 1; col <= s.width; ++col)
        if (s.at(row, col).ch != ' ') return false;
    return true;
}

void checkBelowBoard(const Screen& s, const GameState& game) {
    check(rowReads(s, 21, kLegendTop), "row 21 at a menu wait is the legend alone", 21);
    check(rowReads(s, 22, kLegendBottom), "row 22 at a menu wait is the legend alone", 22);
    check(rowReads(s, 23, "") || (game.callCount == 75 && rowReads(s, 23, kAllCalled)),
          "row 23 at a menu wait is blank, or says that all numbers have been called", 23);
    check(rowReads(s, 24, ""), "row 24 at a menu wait is blank", 24);
    check(rowReads(s, 25, ""), "row 25 at a menu wait is blank", 25);
}

// The menu wait parks a visible block cursor at row 16, column 35; no other wait of a run does.
bool isMenuWait(const Screen& s) {
    return s.cursorRow == 16 && s.cursorCol == 35 && s.cursorVisible && !s.inLineEntry &&
           s.cursorStart == 0 && s.cursorStop == 7;
}

class CheckingTerminal : public ScriptedTerminal {
   public:
    const Program* program = nullptr;

    // Ctrl+C has been read in a line entry: the run stops with *Break*.
    bool breakRead = false;

    std::string readKey() override {
        checkStack(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
        if (program != nullptr) checkRun(*program);
        std::string key = ScriptedTerminal::readKey();
        if (program != nullptr && program->console.screen().inLineEntry && key == "\x03") breakRead = true;
        return key;
    }

    static void checkCursor(const Screen& s) {
        check(s.cursorRow >= 1 && s.cursorRow <= Screen::kRows, "cursor row inside the screen", s.cursorRow,
              s.cursorCol);
        check(s.cursorCol >= 1 && s.cursorCol <= s.width, "cursor column inside the screen", s.cursorRow,
              s.cursorCol);
    }

   private:
    void checkStack(std::uintptr_t frame) {
        if (firstFrame_ == 0) firstFrame_ = frame;
        const auto distance = static_cast<std::ptrdiff_t>(frame - firstFrame_);
        check(distance > -kStackSlack && distance < kStackSlack, "stack depth at a key wait");
    }

    static void checkRun(const Program& program) {
        const Screen& s = program.console.screen();
        const GameState& game = program.game;
        checkCursor(s);
        check(s.width == 40 || s.width == 80, "screen width");

        int marks = 0;
        for (int n = 1; n <= 75; ++n) marks += game.callMarks[static_cast<std::size_t>(n)] == 'X';
        check(game.callCount == marks, "callCount equals the marks");
        check(game.callMarks[0] != 'X', "entry 0 of callMarks is never marked");

        if (isMenuWait(s)) {
            const std::string fault = boardcheck::boardFault(s, game);
            if (!fault.empty()) {
                std::fprintf(stderr, "at a menu wait: %s\n", fault.c_str());
                fail("the board stands on its own rows at a menu wait");
            }
            checkBelowBoard(s, game);
        } else {
            const bool boardShown = rowHolds(s, 3, 1, kBoardRule) && rowHolds(s, 1, 1, kBoardTop) &&
                                    rowHolds(s, 2, 1, kBoardHeading) && rowHolds(s, 19, 1, kBoardBottom);
            if (!boardShown) return;
        }

        for (int n = 1; n <= 75; ++n) {
            const int column = (n - 1) / 15;
            const int row = n - 15 * column + 3;
            const unsigned char open = s.at(row, 5 * column + 2).ch;
            const unsigned char close = s.at(row, 5 * column + 5).ch;
            if (game.isCalled(n)) {
                check(open == '[' && close == ']', "a called number is bracketed", row, 5 * column + 2);
            } else {
                check(open == ' ' && close == ' ', "an uncalled number has no brackets", row, 5 * column + 2);
            }
        }
        check(isLetterField(cells(s, 11, 31, 1)), "letter field", 11, 31);
        const std::string number = cells(s, 11, 35, 2);
        check(number == "XX" || number == "--" || isTwoDigitField(number, 0, 77), "number field", 11, 35);
        if (rowHolds(s, 8, 29, " PICKING "))
            check(isTwoDigitField(cells(s, 9, 36, 2), 1, 76), "ordinal field", 9, 36);
    }

    std::uintptr_t firstFrame_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kClockBytes) return 0;
    ScriptedClock clock;
    clock.time = {data[0] % 24, data[1] % 60, data[2] % 60, data[3] % 100};

    CheckingTerminal terminal;
    std::size_t keys = 0;
    for (std::size_t i = kClockBytes; i < size && keys < kMaxKeys; ++i, ++keys) {
        if (data[i] == 0 && i + 1 < size) {
            terminal.key(std::string{'\0', static_cast<char>(data[++i])});
        } else {
            terminal.key(std::string(1, static_cast<char>(data[i])));
        }
    }

    RandomSource random{clock};
    TextConsole console{terminal};
    CappedPrinter device;
    PrinterPort printer{device};
    Program program{console, random, printer};
    terminal.program = &program;
    try {
        // The printer never fails: a run ends normally or, after Ctrl+C in an entry, by *Break*.
        const int status = runProgram(program);
        check(status == (terminal.breakRead ? 130 : 0), "exit status 0, or 130 after *Break*");
    } catch (const ScriptEnded&) {
    } catch (const PrintLimitReached&) {
    }
    CheckingTerminal::checkCursor(console.screen());
    return 0;
}
