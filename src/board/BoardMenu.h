// A game on the board: the new board, the menu and the wait for a menu key with its dispatch.
#pragma once

struct Program;
enum class Entry;

// Forgets the calls and draws a fresh board; leads to the menu.
Entry newGame(Program& program);
// The rule and the key legend below the board, and a blank entry row; leads to the menu wait.
Entry showMenu(Program& program);
// Parks the cursor and waits for a menu key; leads to the action the key names.
Entry awaitMenuKey(Program& program);
