// The real terminal, through ncursesw: shows the screen model in the terminal's colours and glyphs,
// and turns the terminal's key sequences into the PC key texts.
#pragma once

#include <chrono>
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
    // How long after an Esc the rest of a key's sequence is still waited for before the Esc counts
    // as the key Esc, and how long after that a late rest is still recognised as one.
    static constexpr int kLateSequenceWait = 200;
    static constexpr std::chrono::milliseconds kLateSequenceWindow{1000};
    static constexpr std::size_t kLongestSequence = 32;

    // The next byte or key code from the terminal layer, waiting up to waitMs for it; ERR if none.
    int nextCode(int waitMs);
    // What follows an Esc: a key whose sequence the terminal layer did not take, Alt with a
    // letter, or Esc itself. Nothing for a sequence that names no key.
    std::optional<std::string> afterEscape();
    // The rest of a CSI ("[") or SS3 ("O") sequence after its introducer, when it follows at once;
    // otherwise nothing, with every byte read put back.
    std::optional<std::string> readSequenceRest(int introducer);
    // The PC key of an escape sequence (without its Esc), or "" for one that names none.
    static std::string keyForSequence(const std::string& sequence);
    // The key of a UTF-8 character whose first byte is `lead`; nothing for a broken character or
    // one that code page 437 lacks.
    std::optional<std::string> utf8Key(int lead);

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
    // When the last key read was an Esc that came alone.
    std::optional<std::chrono::steady_clock::time_point> loneEscAt_;
};
