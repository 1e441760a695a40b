// The real terminal, on its terminfo description and the program's own terminal modes: sets the
// terminal up, shows the screen model in the terminal's colours and glyphs, hands out the PC keys
// that its key decoder makes of the bytes the terminal sends, and gives the terminal back.
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/Terminal.h"
#include "services/Signals.h"
#include "terminal/FrameWriter.h"
#include "terminal/KeyDecoder.h"
#include "terminal/WindowSize.h"

// A terminal the program cannot work with, or a failure of the terminal layer it cannot go on
// from. By the time this reaches the caller the terminal has been given back.
struct TerminalFailure {
    std::string message;  // one line, without the program's name
};

// What the program has changed in the terminal, each change with the bytes that undo it, in the
// order the changes were made. The one list every way of giving the terminal back reads: the end
// of the run, a stop, a signal that ends the process, and the bytes the crash handler writes.
class TerminalChanges {
   public:
    // Whether a change lasts for the whole session, or is one an update makes (and makes again
    // after the terminal has been given back and taken again, which drops it from the list).
    enum class Kind { Lasting, ByUpdates };

    // The modes the terminal was found in, and the program's own: the first change of all.
    void setModes(const termios& found, const termios& program);
    const termios& foundModes() const { return found_; }
    const termios& programModes() const { return program_; }

    // A change named `name`, made by writing `apply` and undone by writing `undo`. A change of
    // that name already on the list is replaced in its place.
    void push(std::string_view name, std::string apply, std::string undo, Kind kind);
    bool has(std::string_view name) const;
    // The bytes that undo every change, the last one made first.
    std::string undoBytes() const;
    // The bytes that make the lasting changes again, in the order they were first made.
    std::string applyBytes() const;
    // The terminal has been given back: the changes updates make are gone with it.
    void dropChangesByUpdates();

   private:
    struct Change {
        std::string name;
        std::string apply;
        std::string undo;
        Kind kind;
    };
    termios found_{};
    termios program_{};
    std::vector<Change> changes_;
};

// The ways out of the terminal are all "giving it back": at the end of the run, for a stop, and on a
// signal that ends the process (and the crash handler's bytes, from the same list of changes); after
// a stop the terminal is taken back. The session acts on no signal itself: its waits return when a
// signal has come, and the run loop gives the terminal back, stops or ends the process.
class TerminalSession : public Terminal {
   public:
    // Sets the terminal up: the program's modes (keys one at a time, without echo), the alternate
    // screen, the keypad's keys as sequences, the cursor hidden. A terminal type that cannot place
    // the cursor is a TerminalFailure, with the terminal untouched.
    TerminalSession();
    ~TerminalSession() override;
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    void show(const Screen& screen) override;
    std::string readKey() override;
    void waitForInput() override;
    void bell() override;
    void pause(std::chrono::milliseconds duration) override;
    // The session acts on no signal.
    void answerSignals() override {}

    // A signal is ending the run: gives the terminal back as it was found, waiting at most a second
    // for a terminal that takes nothing (a stalled link) before the rest is dropped. Safe to call
    // twice, and after giveBackAtEnd.
    void giveBackOnSignal();
    // The end of the run: gives the terminal back, then leaves the last screen readable in it (an
    // emptied one leaves nothing), and after it `stopMessage` unless that stands on it already. A
    // signal that ends the run meanwhile is thrown (SignalReceived), with nothing more written.
    void giveBackAtEnd(std::string_view stopMessage);
    // The process is about to stop: gives the terminal back as it was found, waiting at most a
    // second for room (less if a signal ends the run meanwhile).
    void giveBackForStop();
    // The process has been continued: takes the terminal again, its modes and the whole screen.
    void takeBack();

   private:
    // How bytes outside an update are written: until the terminal has taken all of them, unless
    // a signal ends the run meanwhile (the end of the run); for at most a second, less if a signal
    // ends the run meanwhile (a stop); for at most a second (a signal is ending the run).
    enum class Waiting { UntilTaken, ForStop, ForSignal };

    void setUp();
    // Undoes every change, the last made first, and puts the modes found at the start back.
    void giveBack(Waiting waiting);
    // Gives the terminal back unless a stop has, and hands the signals back to their defaults.
    void giveBackForGood(Waiting waiting);
    // The bytes and modes the crash handler gives the terminal back with, from the list of changes.
    void armCrashRestore();

    // Feeds the decoder what the terminal has sent, without waiting, with the time it came. The
    // end of the terminal's input, or an error reading it, means the terminal has gone away:
    // SignalReceived{SIGHUP}.
    // `revents`: what poll has just said of the terminal's input, or -1 to ask it now. The time the
    // bytes came, where some did.
    std::optional<KeyDecoder::Time> readTerminal(short revents = -1);
    // The window's size from the terminal itself (TIOCGWINSZ).
    void takeWindowSize();
    // The rows of the last screen that stay in the terminal after the run: up to its last row
    // with text, or the row above the cursor.
    int keptRows() const;
    void keepLastScreen(std::string_view stopMessage);

    void draw();
    void drawTooSmall();
    // Puts the undo of the rows an update has made double width on the list of changes, before
    // that update goes out (and takes it off once none is).
    void noteDoubledRows();
    // Writes the bytes of an update to the terminal, all of them. A signal that ends the run or
    // asks for a stop while the terminal takes nothing drops the rest, and the next update draws
    // the whole screen; a terminal that has gone away is SignalReceived{SIGHUP}.
    void send(std::string_view bytes);
    // Writes bytes that are no update (those of the set-up and of a give-back); never throws.
    static void sendOutsideUpdates(std::string_view bytes, Waiting waiting);
    // What gives the terminal its own cursor shape back; "" where the shape cannot be set.
    static std::string cursorShapeReset();

    Screen last_{};
    bool haveScreen_ = false;
    // What the terminal shows, and the bytes of the update being made (kept, and set aside for the
    // largest update of the window's size, so an update allocates nothing).
    FrameWriter writer_;
    std::string frame_;
    TerminalChanges changes_;
    int doubledRowsUndone_ = 0;  // the double-width rows the list of changes makes single width
    bool active_ = false;
    // The terminal has been given back for a stop and not taken again yet.
    bool givenBack_ = false;
    // The file status flags of the terminal's output as found, which the crash handler puts back.
    int outputFlags_ = -1;
    // The terminal opened anew for the updates, without blocking (an open file description of the
    // program's own); -1 where it could not be.
    int output_ = -1;
    // The size the terminal last reported (sides it reported as 0 keep their value) and the part of
    // it the program works with.
    window::Size reported_{};
    window::Size size_{};
    KeyDecoder decoder_;
};
