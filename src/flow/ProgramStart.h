// The start of a run: the start steps and the three set-up questions, asked once per run.
#pragma once

struct Program;
enum class Entry;

// Seeds the random source, marks the first board and switches the key line off.
void startProgram(Program& program);
// The graphics, colour and printer questions; leads to the first new game.
Entry setupQuestions(Program& program);
