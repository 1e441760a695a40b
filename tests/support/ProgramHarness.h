// The whole program in-process: scripted keys, a fixed clock, the real flow and screen model.
#pragma once

#include "console/TextConsole.h"
#include "flow/ProgramLoop.h"
#include "printer/PrinterPort.h"
#include "services/Clock.h"
#include "services/RandomSource.h"
#include "support/RecordingPrinter.h"
#include "support/ScriptedTerminal.h"

struct FixedClock : Clock {
    TimeOfDay time{12, 0, 0, 0};
    TimeOfDay now() override { return time; }
};

struct ProgramHarness {
    ProgramHarness() = default;
    // The program with `device` standing for the printer instead of the recording one.
    explicit ProgramHarness(PrinterDevice& device) : printer{device} {}

    ScriptedTerminal terminal;
    FixedClock clock;
    RandomSource random{clock};
    TextConsole console{terminal};
    RecordingPrinter printerDevice;
    PrinterPort printer{printerDevice};
    Program program{console, random, printer};
    int exitStatus = -1;  // what runProgram returned, once it has

    // Runs the program until it ends (true) or the script runs out at a key wait (false).
    bool run() {
        try {
            exitStatus = runProgram(program);
            return true;
        } catch (const ScriptEnded&) {
            return false;
        }
    }
    const Screen& screen() const { return console.screen(); }

    // Keys that lead from the notice to the board's first menu wait, skipping the instructions.
    // graphics/colour/printing are the set-up answers; colour is not asked when graphics is no.
    void toBoard(char graphics = 'Y', char colour = 'N', char printing = 'Y') {
        terminal.key("N");
        terminal.key(std::string(1, graphics));
        if (graphics == 'Y' || graphics == 'y') terminal.key(std::string(1, colour));
        terminal.key(std::string(1, printing));
    }
};
