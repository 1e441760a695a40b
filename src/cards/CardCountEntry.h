// The card count: how many cards a printing run prints, typed on the board's entry row.
#pragma once

struct Program;
enum class Entry;

// Key "P": asks for a positive even count until one is typed; leads to the printing.
Entry requestCards(Program& program);
