// The bytes that bring a terminal from the screen it shows to the next one: only the cells that
// changed, found through the rows the screen marks as written, with the shortest cursor moves the
// terminal's description offers (relative ones for small steps), and the terminal's colour, cursor
// and attribute state remembered from one update to the next. A 40-column screen across a window of
// 80 columns or more is drawn in double-width lines, so that it fills the window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/Screen.h"

// The control strings of one terminal, as its terminfo entry gives them ("" where it has none).
// The parameterised ones (cup, cuu, cud, cub, cuf, setaf, setab, Ss) are terminfo format strings.
struct TerminalStrings {
    std::string cursorAddress;    // cup
    std::string cursorHome;       // home
    std::string cursorUp;         // cuu1
    std::string cursorDown;       // cud1
    std::string cursorLeft;       // cub1
    std::string cursorRight;      // cuf1
    std::string cursorUpBy;       // cuu
    std::string cursorDownBy;     // cud
    std::string cursorLeftBy;     // cub
    std::string cursorRightBy;    // cuf
    std::string carriageReturn;   // cr
    std::string clearScreen;      // clear (and home)
    std::string scrollRegion;     // csr
    std::string attributesOff;    // sgr0
    std::string foreground;       // setaf
    std::string background;       // setab
    std::string bold;             // bold
    std::string blink;            // blink
    std::string reverse;          // rev
    std::string cursorInvisible;  // civis
    std::string cursorNormal;     // cnorm
    std::string cursorStyle;      // Ss (DECSCUSR)
    // DECDWL and DECSWL (ESC # 6, ESC # 5): no terminfo capability names them; a terminal that
    // speaks ECMA-48 (its cursor address is a CSI sequence) either has them or ignores them.
    std::string doubleWidthLine;
    std::string singleWidthLine;
    int colours = 0;               // colors, 0 for a monochrome terminal
    bool autoMargin = false;       // am
    bool lateWrap = false;         // xenl: writing the last column leaves the wrap pending
    bool backColourErase = false;  // bce: a clear fills the terminal in the background set
    // Carriage return and line feed reach the terminal as sent. The back end clears this where the
    // line's output processing turns one into another (ONLCR, OCRNL, ONLRET, ONOCR).
    bool plainLineControls = true;

    // The strings of the terminal description that is loaded now (setupterm).
    static TerminalStrings fromTerminfo();
};

class FrameWriter {
   public:
    FrameWriter() = default;
    explicit FrameWriter(TerminalStrings strings);

    // Appends to `out` what turns what the terminal shows into `screen`, drawn at the top-left of a
    // terminal of termRows x termColumns (at least 25 by screen.width), with the border colour around it.
    void frame(const Screen& screen, int termRows, int termColumns, std::string& out);
    // Appends a cleared terminal with `text` from its top-left corner and the cursor hidden.
    void message(const std::string& text, std::string& out);
    // Forgets what the terminal shows: the next frame draws everything (after a resize, or when
    // another program may have drawn over it).
    void invalidate();
    // Whether an update has set the cursor's shape, which the terminal then keeps until it is reset.
    bool cursorShaped() const { return cursorStyle_ >= 0; }
    // The terminal's own cursor shape is back: the next cursor shown sets its shape again.
    void forgetCursorShape() { cursorStyle_ = -1; }
    // The rows from the top that an update has made double width (0: none).
    int doubledRows() const { return doubledRows_; }
    // The bytes that make the rows `doubledRows` names single width again, leaving the cursor at the
    // start of the last of them (not through DECSC and DECRC: their one saved cursor is the one the
    // alternate screen gives back); "" when there are none.
    std::string singleWidthUndo() const;

   private:
    // What the terminal's attributes are set to: colours as terminal colour numbers, -1 for the
    // terminal's own default.
    struct Pen {
        int fg = -1;
        int bg = -1;
        bool bold = false;
        bool blink = false;
        bool reverse = false;
        bool operator==(const Pen&) const = default;
    };
    // A parameterised string of the description, and whether it is the plain CSI form
    // (ESC [ n letter, or ESC [ r ; c H for the cursor address), which is formatted without tiparm.
    struct Parameterised {
        std::string TerminalStrings::*format = nullptr;  // a member, so a copied writer keeps it
        char csiFinal = 0;
    };

    Pen penFor(int pcForeground, int pcBackground) const;
    Pen borderPen(int border) const;
    void setPen(const Pen& pen, std::string& out);
    void appendParameterised(std::string& out, const Parameterised& p, int first, int second = 0) const;
    bool has(const Parameterised& p) const { return p.format != nullptr && !(strings_.*p.format).empty(); }
    // Takes the cursor to (row, column) the shortest way: an absolute move, or relative steps from
    // where it stands (backspace, carriage return, line feed, cursor up, down, left, right), or the
    // cells of the screen on the way written again as they stand (only within the text of
    // `screen`, and none where it is nullptr).
    void moveTo(const Screen* screen, int row, int column, std::string& out);
    // One part of a relative move, and its length in bytes (kNoWay where the terminal has none).
    struct Step {
        std::size_t bytes;
        enum How { None, OneByOne, Counted, Rewritten } how;
        int count;
        bool down = false;  // down, or right
    };
    static constexpr std::size_t kNoWay = static_cast<std::size_t>(-1) / 4;
    std::size_t parameterisedLength(const Parameterised& p, int count) const;
    // The shortest steps from one row to another, and from one column of `row` to another.
    Step vertical(int from, int to) const;
    Step along(const Screen* screen, int row, int from, int to) const;
    void appendStep(const Step& step, bool verticalStep, const Screen* screen, int row, int from,
                    std::string& out) const;
    void putGlyph(unsigned char ch, int lineColumns, std::string& out);
    // Whether writing the cell at (row, column) would scroll the terminal (its last cell, where it
    // wraps at once).
    bool scrollsAt(int row, int column, int termRows, int lineColumns) const;
    void singleWidthRows(std::string& out);
    void drawAll(const Screen& screen, int termRows, int termColumns, std::string& out);
    void drawChanges(const Screen& screen, std::string& out);
    void placeCursor(const Screen& screen, std::string& out);

    TerminalStrings strings_;
    Parameterised cup_{}, cuu_{}, cud_{}, cub_{}, cuf_{};
    std::array<std::string, 16> foregrounds_{};  // setaf and setab of the first 16 colours
    std::array<std::string, 16> backgrounds_{};
    // What the terminal shows of the screen: its cells, the stamps of its rows (Screen::rowStamp)
    // when they were drawn, its width and border, and the terminal's size.
    std::array<std::array<Cell, Screen::kMaxWidth>, Screen::kRows> shownCells_{};
    std::array<std::uint64_t, Screen::kRows> shownStamps_{};
    int shownWidth_ = 0;
    int shownBorder_ = 0;
    bool valid_ = false;
    int shownRows_ = 0;
    int shownColumns_ = 0;
    int lineColumns_ = 0;  // the cells of a row: half the terminal's columns on double-width rows
    int doubledRows_ = 0;  // rows made double width, from the top
    Pen pen_{};
    bool penKnown_ = false;
    // The terminal's cursor, 0-based; unknown after a write into the last column.
    int row_ = 0;
    int column_ = 0;
    bool positionKnown_ = false;
    int cursorShown_ = -1;  // -1 unknown, 0 hidden, 1 shown
    int cursorStyle_ = -1;  // last DECSCUSR style sent, -1 for none
};
