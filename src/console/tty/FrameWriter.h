// The bytes that bring a terminal from the screen it shows to the next one: only the cells that
// changed, with the cursor moves and colour changes taken from the terminal's description, and the
// terminal's colour, cursor and attribute state remembered from one update to the next.
#pragma once

#include <string>
#include <string_view>

#include "console/Screen.h"

// The control strings of one terminal, as its terminfo entry gives them ("" where it has none).
// The parameterised ones (cup, setaf, setab, Ss) are terminfo format strings.
struct TerminalStrings {
    std::string cursorAddress;    // cup
    std::string clearScreen;      // clear (and home)
    std::string attributesOff;    // sgr0
    std::string foreground;       // setaf
    std::string background;       // setab
    std::string bold;             // bold
    std::string blink;            // blink
    std::string reverse;          // rev
    std::string cursorInvisible;  // civis
    std::string cursorNormal;     // cnorm
    std::string cursorStyle;      // Ss (DECSCUSR)
    int colours = 0;              // colors, 0 for a monochrome terminal
    bool autoMargin = false;      // am
    bool lateWrap = false;        // xenl: writing the last column leaves the wrap pending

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

    Pen penFor(int pcForeground, int pcBackground) const;
    void setPen(const Pen& pen, std::string& out);
    void moveTo(int row, int column, std::string& out);
    // Takes the cursor along its row to `column`, over the screen's cells or by a cursor move.
    void moveAlong(const Screen& screen, int row, int column, int termColumns, std::string& out);
    void putGlyph(unsigned char ch, int termColumns, std::string& out);
    // Whether writing the cell at (row, column) would scroll the terminal (its last cell, where it
    // wraps at once).
    bool scrollsAt(int row, int column, int termRows, int termColumns) const;
    void drawAll(const Screen& screen, int termRows, int termColumns, std::string& out);
    void drawChanges(const Screen& screen, int termColumns, std::string& out);
    void placeCursor(const Screen& screen, std::string& out);

    TerminalStrings strings_;
    Screen shown_{};
    bool valid_ = false;
    int shownRows_ = 0;
    int shownColumns_ = 0;
    Pen pen_{};
    bool penKnown_ = false;
    // The terminal's cursor, 0-based; unknown after a write into the last column.
    int row_ = 0;
    int column_ = 0;
    bool positionKnown_ = false;
    int cursorShown_ = -1;  // -1 unknown, 0 hidden, 1 shown
    int cursorStyle_ = -1;  // last DECSCUSR style sent, -1 for none
};
