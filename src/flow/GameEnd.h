// The end of a game and of the run: the question whether to play another game, and the end steps.
#pragma once

struct Program;
enum class Entry;

// Asks whether to play another game; leads to a new game or to the end of the run.
Entry playAnotherPrompt(Program& program);
// The end of the run: display restored, printer closed.
void endProgram(Program& program);
