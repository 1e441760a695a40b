// The caller in a pseudo-terminal of its own, between it and the operator's terminal.
//
// Both ways the bytes pass unchanged: the operator's keys to the caller, the caller's output to the
// operator's terminal. The caller's output is also played into a terminal emulator (libvterm) of the
// same size, once the relay would wait anyway, and the board is read off that screen. The
// operator's terminal is in raw mode while the relay runs and has its modes back when it ends.
// SIGWINCH gives the caller's terminal the operator's new size; SIGINT, SIGTERM and SIGHUP are passed
// on to the caller. The relay ends when the caller ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Board.h"

namespace hall {

class Relay {
   public:
    // The signals the relay takes through its own descriptor: block them in every thread before
    // any thread is started.
    static void blockSignals();

    // Starts `command` (looked up in PATH unless it names a file) in a pseudo-terminal the size of
    // standard input's terminal (80 by 25 when it is none). nullptr, with `error` set, when it
    // cannot be started.
    static std::unique_ptr<Relay> start(const std::vector<std::string>& command, std::string& error);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Relays until the caller ends; `changed` is called with the board's state whenever it changes.
    // Returns the caller's exit status: its code, or 128 + the signal that ended it.
    int run(const std::function<void(const HallState&)>& changed);

    struct Screen;

   private:
    Relay() = default;
    bool relayOutput();
    void resizeToOperator();
    void feedScreen(const std::function<void(const HallState&)>& changed);
    void readBoard(const std::function<void(const HallState&)>& changed, bool settled);

    pid_t child_ = -1;
    int master_ = -1;
    int signals_ = -1;
    std::unique_ptr<Screen> screen_;
    BoardTracker tracker_;
    bool operatorGone_ = false;
    std::vector<std::string> unfed_;  // passed on to the operator, not yet played into the screen
};

}  // namespace hall
