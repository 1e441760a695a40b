// The frame writer's bytes, played into a real terminal emulator (libvterm): after every update the
// emulator must show exactly the screen model, and an update must cost no more than its changes.
#include <gtest/gtest.h>
#include <vterm.h>

#include "console/TextConsole.h"  // before term.h, whose macros (columns, lines) its names clash with

// After vterm.h: terminfo's header defines macros (lines, columns, ...) that vterm.h's names clash with.
#include <curses.h>
#include <fcntl.h>
#include <term.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <random>
#include <string>

#include "cp437/Cp437.h"
#include "terminal/FrameWriter.h"

// term.h's name for the bell capability, which Terminal's bell() below overrides.
#undef bell

namespace {

// The strings of a terminal description from the system's terminfo database.
TerminalStrings stringsOf(const char* name) {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int error = 0;
    TERMINAL* loaded = nullptr;
    TERMINAL* before = set_curterm(nullptr);
    if (setupterm(name, devNull, &error) != OK) ADD_FAILURE() << "no terminfo entry for " << name;
    TerminalStrings strings = TerminalStrings::fromTerminfo();
    loaded = set_curterm(before);
    if (loaded != nullptr) del_curterm(loaded);
    ::close(devNull);
    return strings;
}

// The ANSI colour that shows each PC colour (the PC lists blue first, ANSI red first).
constexpr std::array<int, 16> kAnsiOfPc{0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

struct ShownCell {
    char32_t glyph;
    int fg;  // -1 for the terminal's default
    int bg;
    bool bold, blink, reverse;
};

class Emulator {
   public:
    Emulator(int termRows, int termColumns)
        : rows_(termRows), columns_(termColumns), vt_(vterm_new(termRows, termColumns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            auto* self = static_cast<Emulator*>(user);
            if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
            if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape_ = value->number;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void play(const std::string& bytes) {
        vterm_input_write(vt_, bytes.data(), bytes.size());
        vterm_screen_flush_damage(screen_);
    }

    ShownCell at(int row, int column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        auto colour = [](const VTermColor& c, bool foreground) {
            if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
            return VTERM_COLOR_IS_INDEXED(&c) ? static_cast<int>(c.indexed.idx) : -2;
        };
        return ShownCell{cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]),
                         colour(cell.fg, true),
                         colour(cell.bg, false),
                         cell.attrs.bold != 0,
                         cell.attrs.blink != 0,
                         cell.attrs.reverse != 0};
    }

    // Whether the terminal shows row `row` (0-based) as a double-width line.
    bool doubleWidth(int row) const {
        return vterm_state_get_lineinfo(vterm_obtain_state(vt_), row)->doublewidth != 0;
    }
    // The cells a row shows: half of them on a double-width line.
    int shownColumns(int row) const { return doubleWidth(row) ? columns_ / 2 : columns_; }

    VTermPos cursor() {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    bool cursorVisible() const { return cursorVisible_; }
    int cursorShape() const { return cursorShape_; }
    int termRows() const { return rows_; }
    int termColumns() const { return columns_; }

   private:
    int rows_;
    int columns_;
    VTerm* vt_;
    VTermScreen* screen_;
    VTermScreenCallbacks callbacks_{};
    bool cursorVisible_ = true;
    int cursorShape_ = 0;
};

// What a cell of the model must look like on a terminal with `colours` colours.
ShownCell expectedCell(const Cell& cell, int colours) {
    ShownCell want{cell.ch == 0 ? U' ' : cp437::kGlyphs[cell.ch], -1, -1, false, cell.fg >= 16, false};
    const int fg = cell.fg & 15;
    const int bg = cell.bg & 15;
    if (colours >= 16) {
        if (fg != 7 || bg != 0) want.fg = kAnsiOfPc[fg], want.bg = kAnsiOfPc[bg];
    } else if (colours == 8) {
        if ((fg & 7) != 7 || (bg & 7) != 0) want.fg = kAnsiOfPc[fg & 7], want.bg = kAnsiOfPc[bg & 7];
        want.bold = (fg & 8) != 0;
    } else {
        want.bold = (fg & 8) != 0;
        want.reverse = bg != 0;
    }
    return want;
}

// What the border around the text area must look like: colour 0, the text area's own black, is the
// terminal's own background there too.
ShownCell expectedBorder(int border, int colours) {
    if (border == 0) return ShownCell{U' ', -1, -1, false, false, false};
    return expectedCell(Cell{' ', static_cast<std::uint8_t>(border), static_cast<std::uint8_t>(border)},
                        colours);
}

// Compares the whole emulator with the model: text area, border around it, cursor; on a
// double-width row the cells it shows, half the window's columns.
// A terminal without civis (vt100) cannot hide its cursor: its visibility is not compared there.
void expectShows(Emulator& emulator, const Screen& screen, int colours, const std::string& when,
                 bool canHideCursor = true) {
    int wrong = 0;
    for (int row = 0; row < emulator.termRows(); ++row) {
        for (int column = 0; column < emulator.shownColumns(row); ++column) {
            const bool text = row < Screen::kRows && column < screen.width;
            const ShownCell want = text ? expectedCell(screen.at(row + 1, column + 1), colours)
                                        : expectedBorder(screen.border, colours);
            const ShownCell got = emulator.at(row, column);
            const bool same = got.glyph == want.glyph && got.bold == want.bold && got.blink == want.blink &&
                              got.reverse == want.reverse &&
                              // a blank shows no foreground
                              (got.fg == want.fg || want.glyph == U' ') && got.bg == want.bg;
            if (!same && ++wrong <= 5)
                ADD_FAILURE() << when << ": cell " << row + 1 << "," << column + 1 << " shows U+" << std::hex
                              << static_cast<unsigned>(got.glyph) << " fg " << std::dec << got.fg << " bg "
                              << got.bg << ", the model has U+" << std::hex
                              << static_cast<unsigned>(want.glyph) << " fg " << std::dec << want.fg << " bg "
                              << want.bg;
        }
    }
    EXPECT_EQ(wrong, 0) << when;
    EXPECT_EQ(emulator.cursor().row, screen.cursorRow - 1) << when;
    EXPECT_EQ(emulator.cursor().col, screen.cursorCol - 1) << when;
    if (canHideCursor) {
        EXPECT_EQ(emulator.cursorVisible(), screen.cursorShown()) << when;
    }
}

Screen boardLike(int width, int fg, int bg, int border) {
    Screen s;
    s.width = width;
    s.border = border;
    const std::string_view top = "╔════════════════════════╗"_cp;
    for (int row = 1; row <= Screen::kRows; ++row)
        for (int column = 1; column <= width; ++column)
            s.at(row, column) =
                Cell{static_cast<std::uint8_t>(row < 20 ? top[(column - 1) % top.size()] : ' '),
                     static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)};
    s.cursorRow = 23;
    s.cursorCol = 3;
    s.inLineEntry = true;
    return s;
}

struct TerminalCase {
    const char* term;
    int colours;
};

class FrameWriterOn : public testing::TestWithParam<TerminalCase> {};

std::string caseName(const testing::TestParamInfo<TerminalCase>& info) {
    std::string name = info.param.term;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

}  // namespace

// screen: colours, but a clear that does not fill in the background set (no bce), so the border
// is painted.
INSTANTIATE_TEST_SUITE_P(Terminals, FrameWriterOn,
                         testing::Values(TerminalCase{"xterm-256color", 256}, TerminalCase{"xterm", 8},
                                         TerminalCase{"vt100", 0}, TerminalCase{"screen", 8}),
                         caseName);

TEST_P(FrameWriterOn, EveryUpdateOfRandomEditsShowsExactlyTheModel) {
    const auto [term, colours] = GetParam();
    TerminalStrings strings = stringsOf(term);
    ASSERT_EQ(strings.colours, colours);
    FrameWriter writer(strings);
    Emulator emulator(30, 90);
    Screen screen = boardLike(40, 7, 1, 1);
    std::mt19937 random(20261221);
    for (int update = 0; update < 300; ++update) {
        const int edits = static_cast<int>(random() % 12);
        for (int e = 0; e < edits; ++e) {
            Cell& cell =
                screen.at(static_cast<int>(random() % 25) + 1, static_cast<int>(random() % screen.width) + 1);
            cell.ch = static_cast<std::uint8_t>(random() % 256);
            if (random() % 3 == 0) {
                cell.fg = static_cast<std::uint8_t>(random() % 32);
                cell.bg = static_cast<std::uint8_t>(random() % 16);
            }
        }
        if (update == 100) {
            // Another program left a scroll region (a stop, a shell): the next whole drawing still
            // reaches every row, and line feeds scroll nothing.
            emulator.play("\x1b[3;20r");
            writer.invalidate();
        }
        if (update == 150) screen.width = 80;  // a new width draws everything again
        if (update == 200) screen.border = 4;
        if (update == 250) screen.width = 40;  // double-width rows again
        if (update == 270) screen.border = 0;
        screen.cursorRow = static_cast<int>(random() % 25) + 1;
        screen.cursorCol = static_cast<int>(random() % screen.width) + 1;
        screen.inLineEntry = random() % 2 == 0;
        std::string bytes;
        writer.frame(screen, 30, 90, bytes);
        emulator.play(bytes);
        expectShows(emulator, screen, colours, "update " + std::to_string(update),
                    !strings.cursorInvisible.empty());
        if (HasFailure()) return;
    }
}

// 40 columns across a window of 80 or more are drawn as double-width lines (ESC # 6), every row of
// the screen, through edits, redraws and a window of another size; 80 columns, or a window too
// narrow for 40 double cells, have none. (The border's rows below the screen look the same either
// way and stay single width.)
TEST_P(FrameWriterOn, FortyColumnsAcrossAWideWindowAreDoubleWidthRows) {
    const auto [term, colours] = GetParam();
    const TerminalStrings strings = stringsOf(term);
    struct Window {
        int high, wide;
        bool doubled;
    };
    for (const Window window : {Window{25, 80, true}, Window{30, 101, true}, Window{25, 79, false}}) {
        SCOPED_TRACE(testing::Message() << term << ", window " << window.wide << "x" << window.high);
        FrameWriter writer(strings);
        Emulator emulator(window.high, window.wide);
        auto rowsDoubled = [&] {
            int doubled = 0;
            for (int row = 0; row < window.high; ++row) doubled += emulator.doubleWidth(row) ? 1 : 0;
            return doubled;
        };
        auto update = [&](const Screen& screen, const char* when) {
            std::string bytes;
            writer.frame(screen, window.high, window.wide, bytes);
            emulator.play(bytes);
            expectShows(emulator, screen, colours, when, !strings.cursorInvisible.empty());
        };
        // A window narrower than 80 columns shows 40 columns only, single width.
        const int wide = window.wide >= 80 ? 80 : 40;
        Screen screen = boardLike(wide, 7, 1, 1);
        update(screen, "80 columns");
        EXPECT_EQ(rowsDoubled(), 0) << "80 columns";
        screen = boardLike(40, 7, 1, 1);
        update(screen, "40 columns");
        EXPECT_EQ(rowsDoubled(), window.doubled ? Screen::kRows : 0) << "40 columns";
        // Edits on every row, as a scroll of the whole text area makes them.
        for (int row = 1; row <= Screen::kRows; ++row) screen.at(row, 1 + row % 40).ch = 'a';
        update(screen, "after a scroll");
        EXPECT_EQ(rowsDoubled(), window.doubled ? Screen::kRows : 0) << "after a scroll";
        // Something else cleared the terminal (a stop, another program): everything again.
        emulator.play("\x1b[H\x1b[2J");
        writer.invalidate();
        update(screen, "after a clear");
        EXPECT_EQ(rowsDoubled(), window.doubled ? Screen::kRows : 0) << "after a clear";
        screen = boardLike(wide, 7, 0, 0);
        update(screen, "back to 80 columns");
        EXPECT_EQ(rowsDoubled(), 0) << "back to 80 columns";
    }
}

TEST_P(FrameWriterOn, ATypedCharacterCostsItsOwnByte) {
    const auto [term, colours] = GetParam();
    FrameWriter writer(stringsOf(term));
    for (const int bg : {0, 1}) {
        Screen screen = boardLike(40, 7, bg, bg);
        std::string bytes;
        writer.frame(screen, 25, 80, bytes);
        // The entry's prompt, then the character typed behind it.
        screen.at(23, 1).ch = '?';
        bytes.clear();
        writer.frame(screen, 25, 80, bytes);
        screen.at(23, 3).ch = 'x';
        screen.cursorCol = 4;
        bytes.clear();
        writer.frame(screen, 25, 80, bytes);
        EXPECT_EQ(bytes, "x") << "background " << bg;
        bytes.clear();
        writer.frame(screen, 25, 80, bytes);
        EXPECT_EQ(bytes, "") << "an unchanged screen costs nothing";
    }
}

// Colour 0 is what the terminal shows as its own background wherever it stands: the border too,
// not an explicit black beside text in the terminal's own colours.
TEST(FrameWriter, BorderColourZeroIsTheTerminalsOwnBackground) {
    for (const char* term : {"xterm-256color", "xterm"}) {
        FrameWriter writer(stringsOf(term));
        Emulator emulator(25, 100);
        Screen screen = boardLike(40, 7, 0, 0);
        std::string bytes;
        writer.frame(screen, 25, 100, bytes);
        emulator.play(bytes);
        for (const auto& [row, column] : {std::pair{0, 45}, std::pair{24, 49}}) {
            EXPECT_EQ(emulator.at(row, column).bg, -1)
                << term << ", row " << row + 1 << ", cell " << column + 1;
            EXPECT_EQ(emulator.at(row, 0).bg, -1) << term << ", row " << row + 1 << ", text";
        }
    }
}

// Small edits take the shortest way there: backspace, carriage return, line feed and the
// relative moves where they are shorter than an absolute one.
TEST(FrameWriter, SmallMovesAreRelative) {
    struct Case {
        const char* what;
        int fromRow, fromCol;      // the cursor before, 1-based
        int changeRow, changeCol;  // a cell changed to "A" (0: none)
        int toRow, toCol;          // the cursor after
        char erase;                // the changed cell becomes this instead of 'A' where set
        std::string_view bytes;
    };
    const Case cases[] = {
        {"backspace", 23, 4, 23, 3, 23, 3, ' ', "\b \b"},
        {"the cursor one to the left", 23, 4, 0, 0, 23, 3, 0, "\b"},
        {"the start of the next row", 5, 20, 6, 1, 6, 2, 0, "\r\nA"},
        {"the same column one row down", 5, 20, 6, 20, 6, 21, 0, "\nA"},
        {"one row up", 10, 5, 9, 5, 9, 6, 0, "\x1b[AA"},
        {"far to the right", 5, 1, 5, 30, 5, 31, 0, "\x1b[29CA"},
        {"five to the left", 5, 20, 0, 0, 5, 15, 0, "\x1b[5D"},
        {"far away", 1, 1, 20, 30, 20, 31, 0, "\x1b[20;30HA"},
    };
    for (const Case& c : cases) {
        FrameWriter writer(stringsOf("xterm-256color"));
        Emulator emulator(25, 80);
        Screen screen = boardLike(80, 7, 0, 0);
        for (int row = 1; row <= Screen::kRows; ++row)
            for (int column = 1; column <= 80; ++column) screen.at(row, column).ch = '.';
        screen.cursorRow = c.fromRow;
        screen.cursorCol = c.fromCol;
        std::string bytes;
        writer.frame(screen, 25, 80, bytes);
        emulator.play(bytes);
        if (c.changeRow != 0)
            screen.at(c.changeRow, c.changeCol).ch = static_cast<std::uint8_t>(c.erase != 0 ? c.erase : 'A');
        screen.cursorRow = c.toRow;
        screen.cursorCol = c.toCol;
        bytes.clear();
        writer.frame(screen, 25, 80, bytes);
        emulator.play(bytes);
        EXPECT_EQ(bytes, c.bytes) << c.what;
        expectShows(emulator, screen, 256, c.what);
    }
}

// Where the line's output processing would turn a line feed into a carriage return and a line
// feed (or a carriage return into a line feed), neither is sent as a move.
TEST(FrameWriter, NoLineFeedOrCarriageReturnWhereTheLineWouldChangeThem) {
    TerminalStrings strings = stringsOf("xterm-256color");
    strings.plainLineControls = false;
    FrameWriter writer(strings);
    Emulator emulator(25, 80);
    Screen screen = boardLike(80, 7, 0, 0);
    screen.cursorRow = 5;
    screen.cursorCol = 20;
    std::string bytes;
    writer.frame(screen, 25, 80, bytes);
    emulator.play(bytes);
    for (const auto& [row, column] : {std::pair{6, 20}, std::pair{7, 1}}) {
        screen.at(row, column).ch = 'A';
        screen.cursorRow = row;
        screen.cursorCol = column + 1;
        bytes.clear();
        writer.frame(screen, 25, 80, bytes);
        emulator.play(bytes);
        EXPECT_EQ(bytes.find_first_of("\r\n"), std::string::npos) << "to row " << row << ": " << bytes;
        expectShows(emulator, screen, 256, "to row " + std::to_string(row));
    }
}

TEST(FrameWriter, AfterInvalidateEverythingIsDrawnAgain) {
    FrameWriter writer(stringsOf("xterm-256color"));
    Emulator emulator(25, 80);
    Screen screen = boardLike(40, 15, 1, 1);
    std::string bytes;
    writer.frame(screen, 25, 80, bytes);
    emulator.play(bytes);
    emulator.play("\x1b[H\x1b[2Jsomething else drew here");
    writer.invalidate();
    bytes.clear();
    writer.frame(screen, 25, 80, bytes);
    emulator.play(bytes);
    expectShows(emulator, screen, 256, "after invalidate");
}

TEST(FrameWriter, TheCursorShapeFollowsTheModel) {
    FrameWriter writer(stringsOf("xterm-256color"));
    Emulator emulator(25, 80);
    Screen screen = boardLike(40, 7, 1, 1);
    screen.cursorStart = 0;  // a full block
    std::string bytes;
    writer.frame(screen, 25, 80, bytes);
    emulator.play(bytes);
    EXPECT_EQ(emulator.cursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
    screen.cursorStart = 6;  // two scan lines at the bottom
    bytes.clear();
    writer.frame(screen, 25, 80, bytes);
    emulator.play(bytes);
    EXPECT_EQ(emulator.cursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
}

namespace {

// A terminal that shows every screen through the frame writer in libvterm and compares the two.
class EmulatedTerminal : public Terminal {
   public:
    explicit EmulatedTerminal(const char* term)
        : strings_(stringsOf(term)), writer_(strings_), emulator_(25, 80) {}
    void show(const Screen& screen) override {
        std::string bytes;
        writer_.frame(screen, 25, 80, bytes);
        emulator_.play(bytes);
        expectShows(emulator_, screen, strings_.colours, when, !strings_.cursorInvisible.empty());
    }
    std::string readKey() override { return {}; }
    void waitForInput() override {}
    void bell() override {}
    void pause(std::chrono::milliseconds) override {}
    void answerSignals() override {}
    std::string when;

   private:
    TerminalStrings strings_;
    FrameWriter writer_;
    Emulator emulator_;
};

}  // namespace

// What the console writes reaches the terminal: every change of the screen (text, line ends and
// scrolls, clears, width and colours) marks its rows, so the writer, which looks only at marked
// rows, leaves nothing out.
TEST(FrameWriter, EveryConsoleOperationReachesTheTerminal) {
    for (const char* term : {"xterm-256color", "xterm"}) {
        EmulatedTerminal terminal(term);
        TextConsole console(terminal, 80);
        std::mt19937 random(4711);
        const std::string_view texts[] = {"", "x", "PICKING", "║  1 │ 16 │ 31 │ 46 │ 61 ║"_cp,
                                          "A line longer than forty columns, so that it wraps on 40."};
        for (int step = 0; step < 400 && !testing::Test::HasFailure(); ++step) {
            const int width = console.screen().width;
            switch (random() % 9) {
                case 0:
                case 1: console.printText(texts[random() % std::size(texts)]); break;
                case 2:
                case 3:
                    console.printLine(texts[random() % std::size(texts)]);  // on row 24 it scrolls
                    break;
                case 4:
                    console.locate(static_cast<int>(random() % 24) + 1,
                                   static_cast<int>(random() % width) + 1, static_cast<int>(random() % 2));
                    break;
                case 5:
                    if (random() % 4 == 0) console.clearScreen();
                    break;
                case 6:
                    if (step == 150) console.setWidth(40);
                    break;
                case 7:
                    if (random() % 8 == 0)
                        console.setColour(static_cast<int>(random() % 32), static_cast<int>(random() % 16),
                                          static_cast<int>(random() % 16));
                    break;
                default:
                    console.locate(24, 1);
                    console.printLine("scrolled");
                    break;
            }
            terminal.when = std::string(term) + ", step " + std::to_string(step);
            terminal.show(console.screen());
        }
    }
}
