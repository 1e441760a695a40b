// The real terminal, through ncursesw: shows the screen model in the terminal's colours and glyphs,
// and turns the terminal's key sequences into the PC key texts.
#pragma once

#include <string>

#include "console/Terminal.h"

class CursesTerminal : public Terminal {
public:
    // Sets the terminal up: raw keys without echo, the alternate screen, colours, cursor hidden.
    CursesTerminal();
    ~CursesTerminal() override;
    CursesTerminal(const CursesTerminal&) = delete;
    CursesTerminal& operator=(const CursesTerminal&) = delete;

    void show(const Screen& screen) override;
    std::string readKey() override;
    void waitForInput() override;
    void bell() override;
    void pause(std::chrono::milliseconds duration) override;

    // Gives the terminal back as it was found: modes, screen content, cursor. Safe to call twice.
    void restore();

private:
    void draw();
    void drawTooSmall();
    void setCursorShape(bool block);
    short colourPair(int fg, int bg);

    Screen last_{};
    bool haveScreen_ = false;
    // What the curses window holds now; only cells that differ from it are drawn again, so a key
    // that changes one cell costs one cell. Invalid after a resize or the too-small message.
    Screen drawn_{};
    bool drawnValid_ = false;
    bool active_ = false;
    int cursorStyle_ = -1;  // last DECSCUSR style sent, -1 for none
    bool canShapeCursor_ = false;
    int colours_ = 0;
};
