// What the program needs of a terminal: show the screen model, hand over keys, wait, ring the bell.
// The real program uses the terminal session (TerminalSession); tests use a scripted one.
#pragma once

#include <chrono>
#include <string>

#include "console/Screen.h"

class Terminal {
   public:
    virtual ~Terminal() = default;
    // Makes the terminal show the screen as it stands now.
    virtual void show(const Screen& screen) = 0;
    // The oldest key typed ahead, as the text pollKey returns, or "" when none waits. Never blocks.
    virtual std::string readKey() = 0;
    // Sleeps until input may be ready (or something else needs the program's attention).
    virtual void waitForInput() = 0;
    virtual void bell() = 0;
    // A fixed pause, with the screen shown.
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // A moment in a long stretch that reads no key (a printing run, between its pairs) where the
    // run may answer the signals that have come: a stop, a continue, the end of the run. A terminal
    // that leaves signals to the run does nothing here.
    virtual void answerSignals() = 0;
};
