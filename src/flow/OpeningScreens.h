// The opening screens of a run: the notice with its question, and the two pages of instructions.
#pragma once

struct Program;
enum class Entry;

// The notice; leads to the instructions or, when they are not wanted, to the set-up questions.
Entry showNotice(Program& program);
// The two instruction pages, each closed by any key; leads to the set-up questions.
Entry showInstructions(Program& program);
