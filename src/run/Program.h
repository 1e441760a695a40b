// What every entry of the program shares: the names of the entries and the state of a run. Each
// entry runs its steps and returns the entry to run next; the loop in flow/ProgramLoop.h runs them
// until the end, so the depth of control never grows. The entries are declared where they live,
// beside their screens in flow/, board/ and cards/.
#pragma once

#include "console/TextConsole.h"
#include "printer/PrinterPort.h"
#include "run/CardState.h"
#include "run/GameState.h"
#include "services/RandomSource.h"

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
    // The entry that runs now (set by the loop as it enters each one), so that whoever looks at the
    // program between keys knows which screen waits: the board's menu, a dialogue, the question
    // whether to play another game.
    Entry running = Entry::ShowNotice;
};
