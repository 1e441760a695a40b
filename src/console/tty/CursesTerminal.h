// The real terminal, through ncursesw: shows the screen model in the terminal's colours and glyphs,
// and turns the terminal's key sequences into the PC key texts.
#pragma once

#include <optional>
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
    // How long the rest of a character or of an escape sequence may take to follow its first byte.
    static constexpr int kSequenceByteWait = 40;

    // The next byte or key code from the terminal layer, waiting up to waitMs for it; ERR if none.
    int nextCode(int waitMs);
    // The key of a UTF-8 character whose first byte is `lead`; nothing for a broken character or
    // one that code page 437 lacks.
    std::optional<std::string> utf8Key(int lead);

    void draw();
    void drawTooSmall();
    void setCursorShape(bool block);
    short colourPair(int fg, int bg);

    Screen last_{};
    bool haveScreen_ = false;
    bool active_ = false;
    int cursorStyle_ = -1;  // last DECSCUSR style sent, -1 for none
    bool canShapeCursor_ = false;
    int colours_ = 0;
};
