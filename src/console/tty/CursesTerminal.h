// The real terminal, through ncursesw: shows the screen model in the terminal's colours and glyphs,
// and hands out the PC keys that its key decoder makes of the bytes the terminal sends.
#pragma once

#include <chrono>
#include <string>

#include "console/KeyDecoder.h"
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
    // Feeds the decoder what the terminal has sent, without waiting. The end of the terminal's
    // input, or an error reading it, means the terminal has gone away: SignalReceived{SIGHUP}.
    void readTerminal();
    // The time for the decoder: the clock, but never before a wait the decoder asked for has been
    // seen to run out (a clock that stands still, as under a time faker, still lets an Esc count).
    KeyDecoder::Time decoderTime();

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
    KeyDecoder decoder_;
    KeyDecoder::Time decoderTime_{};
};
