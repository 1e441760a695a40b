// The real terminal, through ncursesw: shows the screen model in the terminal's colours and glyphs,
// and hands out the PC keys that its key decoder makes of the bytes the terminal sends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "console/KeyDecoder.h"
#include "console/Signals.h"
#include "console/Terminal.h"
#include "console/WindowSize.h"
#include "console/tty/FrameWriter.h"

// A terminal the program cannot work with, or a failure of the terminal layer it cannot go on
// from. By the time this reaches the caller the terminal has been given back.
struct TerminalFailure {
    std::string message;  // one line, without the program's name
};

class CursesTerminal : public Terminal, private signals::StopHandling {
   public:
    // Sets the terminal up: raw keys without echo, the alternate screen, colours, cursor hidden.
    // A terminal type that cannot place the cursor is a TerminalFailure, with the terminal untouched.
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
    // The end of the run: gives the terminal back, then leaves the last screen readable in it (an
    // emptied one leaves nothing), and after it `stopMessage` unless that stands on it already.
    void finish(std::string_view stopMessage);

   private:
    // Feeds the decoder what the terminal has sent, without waiting. The end of the terminal's
    // input, or an error reading it, means the terminal has gone away: SignalReceived{SIGHUP}.
    void readTerminal();
    // The time for the decoder: the clock, but never before a wait the decoder asked for has been
    // seen to run out (a clock that stands still, as under a time faker, still lets an Esc count).
    KeyDecoder::Time decoderTime();

    void setUp();
    void leaveForStop() override;
    void takeBack() override;
    // The window's size from the terminal itself; the curses layer is given the usable part of it.
    void takeWindowSize();
    // The rows of the last screen that stay in the terminal after the run: up to its last row
    // with text, or the row above the cursor.
    int keptRows() const;
    void keepLastScreen(std::string_view stopMessage);
    // The bytes that give the terminal back, written by the crash handler.
    void armCrashRestore();

    void draw();
    void drawTooSmall();
    // Writes the bytes of an update to the terminal, all of them; a terminal that has gone away is
    // SignalReceived{SIGHUP}.
    void send(std::string_view bytes);
    // Attributes off and the terminal's own cursor shape back, before curses lets the terminal go.
    void giveBackAttributes();
    // What gives the terminal its own cursor shape back; nullptr where the shape cannot be set.
    const char* cursorShapeReset() const;

    Screen last_{};
    bool haveScreen_ = false;
    // What the terminal shows, and the bytes of the update being made (kept, so an update
    // allocates nothing).
    FrameWriter writer_;
    std::string frame_;
    bool crashUndoesShape_ = false;
    int crashDoubledRows_ = 0;  // the double-width rows the crash bytes make single width
    bool active_ = false;
    // The size the terminal last reported (sides it reported as 0 keep their value) and the part of
    // it the curses layer works with.
    window::Size reported_{};
    window::Size size_{};
    KeyDecoder decoder_;
    KeyDecoder::Time decoderTime_{};
};
