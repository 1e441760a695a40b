// The loop that runs the program's entries, and its dispatch to each entry's screen or action.
#pragma once

#include "run/Program.h"

// Runs the program from its start steps to its end; returns the exit status: 0 after the normal
// end, 1 after an error stop, 130 after *Break* (exitStatus in TextConsole.h).
int runProgram(Program& program);
// Runs the entries from `entry` until the end of the run. A printer failure on the way ends it
// through the error stop, which shows the place that raised it (RunStopped).
void runFrom(Entry entry, Program& program);
// Runs one entry and returns the one that follows.
Entry runEntry(Entry entry, Program& program);
