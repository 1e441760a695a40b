// The caller's start in a real terminal, shared by every program that runs the game: callora itself,
// and callora-hall, which runs the same game in the same terminal and watches it for the hall's
// screens. Both get the same terminal session, console, printer and clock, so the operator sees and
// types exactly the same in both.
#pragma once

#include <string>
#include <vector>

#include "console/Terminal.h"
#include "run/Program.h"

// What a program built around the caller sees of the run. Every call is made on the game's own
// thread, and none may wait long: the game goes on once it returns.
class CallerWatch {
   public:
    virtual ~CallerWatch() = default;
    // The terminal the program is to use: `session` itself, or one that passes everything on to it.
    virtual Terminal& terminalOver(Terminal& session) = 0;
    // The program has been made and is about to run; it lives until ended().
    virtual void started(const Program& program) = 0;
    // The run is over (the terminal has been given back), with the status the process ends with.
    // After a signal that ends the process, the process ends by that signal once this returns.
    virtual void ended(int status) = 0;

   protected:
    CallerWatch() = default;
    CallerWatch(const CallerWatch&) = default;
    CallerWatch& operator=(const CallerWatch&) = default;
};

struct CallerLaunch {
    // The name that the program's own messages begin with ("callora").
    std::string name;
    // The devices the card sheets are sent to, the first one there when a card run starts.
    std::vector<std::string> printerDevices;
    CallerWatch* watch = nullptr;
};

// Runs the caller in the terminal of standard input and output; returns the exit status (1 when
// they are no terminal, or one the program cannot work with, with a message on standard error).
int launchCaller(const CallerLaunch& launch);
