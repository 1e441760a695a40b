// The program as a set of entries, one per screen or action. Each entry runs its steps and returns
// the entry to run next; one loop runs them until the end, so the depth of control never grows.
// The entries are declared where they live, beside their screens in flow/, board/ and cards/.
#pragma once

#include "board/GameState.h"
#include "cards/CardState.h"
#include "console/PrinterPort.h"
#include "console/RandomSource.h"
#include "console/TextConsole.h"

enum class Entry {
    ShowNotice,
    ShowInstructions,
    SetupQuestions,
    NewGame,
    ShowMenu,
    AwaitMenuKey,
    PickNumber,
    VerifyWinner,
    PlayAnotherPrompt,
    RequestCards,
    PrintCardSheets,
    EndProgram,
};

struct Program {
    TextConsole& console;
    RandomSource& random;
    PrinterPort& printer;
    GameState game{};
    CardState cards{};
};

// Runs the program from its start steps to its end; returns the exit status: 0 after the normal
// end, 1 after an error stop, 130 after *Break* (exitStatus in TextConsole.h).
int runProgram(Program& program);
// Runs the entries from `entry` until the end of the run. A printer failure on the way ends it
// through the error stop, which shows the place that raised it (RunStopped).
void runFrom(Entry entry, Program& program);
// Runs one entry and returns the one that follows.
Entry runEntry(Entry entry, Program& program);
